// The file manager's side of the host target: two handle slots on one archive, each call made
// through the plugin's exported functions and its answer checked against what holds for any
// archive, intact or damaged. Every result is a host code; every open gives the reference
// open's result and rows; a closed handle answers like one never opened; a request reports no
// more bytes than its entry holds and ends in failure once the host asked for a stop; an
// extraction that succeeded left the listed file at the name the host gave.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "targets/fuzz_support.h"

namespace kvx::fuzz {

// What a header record tells of an entry besides its name.
struct RowFields {
  uint64_t size = 0;
  uint64_t packed_size = 0;
  int crc = 0;
  int time = 0;
  int attributes = 0;

  bool operator==(const RowFields&) const = default;
};

class PluginHostDriver {
 public:
  static constexpr int kSlots = 2;

  // destination: the folder the host extracts into.
  PluginHostDriver(const std::string& archive, const std::string& destination);
  ~PluginHostDriver();
  PluginHostDriver(const PluginHostDriver&) = delete;
  PluginHostDriver& operator=(const PluginHostDriver&) = delete;

  // Lists the archive on a handle of its own, closed again: the reference for every later
  // open.
  void TakeReference();

  void Open(int slot, bool wide, bool for_extraction);
  // 0: ReadHeader, 1: ReadHeaderEx, 2: ReadHeaderExW. The result of the call.
  int ReadHeader(int slot, int record);
  void Process(int slot, int operation, bool wide, int destination_form);
  // Target as host_script::kForSlot..kForClosed; stop_at as in host_script.
  void SetProgress(int slot, int target, bool wide, int stop_at, bool keep_stopping);
  void Close(int slot);
  // call: 0 ReadHeaderExW, 1 ProcessFile test, 2 skip, 3 Close; which: 0 null, 1 -1, else the
  // last handle closed.
  void CallClosedHandle(int call, int which);
  void CanHandle(bool wide);
  void HostLoop(int slot, int record, bool wide, int operations);

  // Closes every slot, then checks that the module holds no handle and the process no more
  // open files than before the first open.
  void CloseAll();

 private:
  // What the host knows of the row it read last on a slot.
  struct HeldRow {
    int index = -1;
    std::string name;          // the host's 8-bit text
    std::u16string wide_name;  // and its UTF-16
    bool whole_name = false;   // false: the field may have cut it, or it has no 8-bit form
    bool directory = false;
  };
  struct Slot {
    void* handle = nullptr;
    int rows_read = 0;
    HeldRow row;
  };
  struct ReferenceRow {
    RowFields fields;
    // The bytes a request for this entry may decode: a solid stream passes over every entry
    // before it. Saturates above the extraction budget.
    uint64_t reach = 0;
  };

  // The row must be the reference's next one; the 8-bit record holds only the sizes' low
  // halves.
  void CheckRow(Slot& slot, const RowFields& row, bool low_halves_only);
  void* ClosedHandle(int which) const;
  void CheckPlaced(const Slot& slot) const;

  std::string archive_;
  std::string destination_;
  int open_result_ = -1;  // the reference open's
  std::vector<ReferenceRow> reference_;
  // Test and extract requests are charged their reach and kRequestCharge; once the run's
  // extraction budget would be exceeded they become skips.
  uint64_t decode_budget_ = kExtractionBudget;
  Slot slots_[kSlots];
  std::vector<void*> closed_;
  int open_files_before_ = -1;
};

}  // namespace kvx::fuzz
