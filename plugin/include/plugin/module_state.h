// The plugin's module-level state: the one open archive, its listing table and, for solid
// archives, the requests collected until the archive is closed. The host calls one export at a
// time on one thread, so the state is global and unguarded.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine_handle.h"
#include "plugin/wcx_api.h"

namespace kvx::plugin {

// One entry as the host will see it. The name is kept whole and sizes keep 64 bits; each host
// record takes what fits its fields.
struct ListingRow {
  std::string Name;
  uint64_t Size = 0;
  uint64_t PackedSize = 0;
  uint32_t Attributes = 0;
  FileTime Time;
  uint32_t Crc = 0;
};

// Where the host wants an entry. Its own name is used only when exact is set; otherwise the
// entry is written under its stored name in the folder of path.
struct Destination {
  std::string path;     // plugin form, 8-bit; empty when the name has no 8-bit form
  std::u16string wide;  // the host's UTF-16 name when it has no 8-bit form
  bool exact = false;   // written at exactly this name rather than under the entry's own
  bool empty() const { return path.empty() && wide.empty(); }
};

// What the host asked for one entry of a solid archive.
enum class Request : uint8_t { kNone, kTest, kExtract };

struct ModuleState {
  std::string ArchivePath;
  // One block of EntryCount rows; its address is the handle given to the host.
  std::unique_ptr<ListingRow[]> ListingTable;
  int EntryCount = 0;
  int ReadPosition = 0;  // next row for ReadHeader; the row before it is the current entry
  int SolidFlag = 0;
  // Solid archives only, EntryCount elements each.
  std::vector<Request> Requests;
  std::vector<Destination> Destinations;
  bool ExtractionPending = false;
  uint64_t RequestedSize = 0;  // progress scale of a solid archive
  uint64_t LastProgress = 0;
  int PendingError = 0;  // kAborted once the host asked to stop
  // The host's progress callback, 8-bit or wide: whichever it gave last.
  tProcessDataProc ProcessDataProc = nullptr;
  tProcessDataProcW ProcessDataProcW = nullptr;
};

ModuleState& State();

}  // namespace kvx::plugin
