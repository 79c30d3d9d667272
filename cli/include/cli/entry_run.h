// One pass of the engine's ExtractAll over the selected entries, for `extract` and `test`:
// the engine's extraction events become one report per failed entry, named as the user sees
// it, and each finished entry is handed to EntryWritten.
#pragma once

#include <string>
#include <vector>

#include "cli/archive_session.h"

namespace kvx::cli {

class EntryRun : public ExtractionEvents {
 public:
  // The engine extracts under output_directory (empty in test mode).
  EntryRun(ArchiveSession* session, std::string output_directory);

  // Runs ExtractAll. False when the run stopped before its end (the reason is reported).
  bool Run();

  int entries_done() const { return entries_done_; }

 protected:
  // An entry went through; `engine_path` is where the engine put it.
  virtual void EntryWritten(int index, const std::string& engine_path) {}
  ArchiveSession& session() { return *session_; }
  std::string DisplayName(int index);

 private:
  int OnEvent(EventCode code, const std::string& text) override;
  // The entry whose output path the engine names: the next selected entry with that path.
  int FindEntry(const std::string& engine_path);
  void ReportEntryFailure(const std::string& reason);

  ArchiveSession* session_;
  std::string output_directory_;
  std::vector<int> selected_;             // entry indices in directory order
  std::vector<std::string> engine_paths_;  // the engine's output path of each of them
  size_t cursor_ = 0;
  int current_ = -1;
  int entries_done_ = 0;
};

}  // namespace kvx::cli
