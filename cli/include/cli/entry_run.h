// One pass of the engine's extraction walk over the selected entries, for `extract` and
// `test`: each entry's outcome becomes one report per failed entry, named as the user sees
// it. `test` checks entries without writing; `extract` gives each entry an output file.
#pragma once

#include <string>
#include <vector>

#include "cli/archive_session.h"
#include "engine/entry_sink.h"
#include "engine/salvage_report.h"

namespace kvx::cli {

class EntryRun : public EntrySink {
 public:
  explicit EntryRun(ArchiveSession* session) : session_(session) {}

  // Runs the walk over `indices` (directory order). False when the run stopped before its
  // end (the reason is reported).
  bool Run(const std::vector<int>& indices);
  // The salvage walk: damaged entries are written in full and reported afterwards from
  // `report`, not one by one as they end.
  bool Salvage(const std::vector<int>& indices, SalvageReport* report);

  int entries_done() const { return entries_done_; }

 protected:
  // Where the entry's bytes go; by default they are only checked.
  virtual EntryStart Start(int /*index*/, const DirectoryEntry& /*entry*/) {
    return EntryStart::Decode(nullptr);
  }
  // The entry's data ended as `outcome` says; false when its output could not be put in
  // place (the reason is reported).
  virtual bool Finish(int /*index*/, const Status& /*outcome*/) { return true; }

  // What happens to an entry, for the count of those a stopped run did not reach.
  virtual const char* Done() const { return "tested"; }
  ArchiveSession& session() { return *session_; }
  std::string DisplayName(int index);

 private:
  EntryStart Begin(int index, const DirectoryEntry& entry) final {
    ++begun_;
    return Start(index, entry);
  }
  bool End(int index, const Status& outcome) final;
  // The outcome in words, with a hint about the password when encrypted data failed.
  std::string FailureText(const Status& outcome);

  // Reports why the run ended early; false.
  bool ReportStop(size_t requested);

  ArchiveSession* session_;
  bool salvaging_ = false;
  int entries_done_ = 0;
  size_t begun_ = 0;  // entries the walk reached
};

}  // namespace kvx::cli
