#include "cli/entry_run.h"

#include "engine/qov_kvx_archive.h"
#include "io/engine_paths.h"

namespace kvx::cli {

EntryRun::EntryRun(ArchiveSession* session, std::string output_directory)
    : session_(session), output_directory_(std::move(output_directory)) {}

std::string EntryRun::DisplayName(int index) {
  return session_->names().Display(session_->handle().GetEntryName(index));
}

bool EntryRun::Run() {
  EngineHandle& handle = session_->handle();
  QovKVXArchive* engine = handle.engine();
  handle.SetOutputDirectory(output_directory_);
  handle.SetKeepPaths(1);
  int count = handle.GetEntryCount();
  for (int i = 0; i < count; ++i) {
    if (!engine->IsEntrySelected(i)) continue;
    selected_.push_back(i);
    engine_paths_.push_back(JoinPath(output_directory_, handle.GetEntryName(i)));
  }
  if (selected_.empty()) return true;
  bool completed = session_->ExtractAll(this) != 0;
  if (completed) return true;
  Reporter& reporter = session_->reporter();
  if (session_->interrupted()) {
    reporter.ArchiveMessage("interrupted; the entry being written was removed");
  } else if (reporter.entry_failures() == 0) {
    reporter.ArchiveMessage("extraction stopped before the end");
  }
  return false;
}

int EntryRun::FindEntry(const std::string& engine_path) {
  for (size_t pass = 0; pass < 2; ++pass) {
    for (size_t k = pass == 0 ? cursor_ : 0; k < selected_.size(); ++k) {
      if (engine_paths_[k] == engine_path) {
        cursor_ = k + 1;
        return selected_[k];
      }
    }
  }
  return -1;
}

void EntryRun::ReportEntryFailure(const std::string& reason) {
  Reporter& reporter = session_->reporter();
  if (current_ >= 0) {
    reporter.EntryFailure(DisplayName(current_), reason);
  } else {
    reporter.EntryFailure("(unknown entry)", reason);
  }
}

int EntryRun::OnEvent(EventCode code, const std::string& text) {
  Reporter& reporter = session_->reporter();
  switch (code) {
    case event::kExtractBegin:
      current_ = FindEntry(text);
      return 0;
    case event::kExtractDone:
      if (current_ >= 0) {
        ++entries_done_;
        EntryWritten(current_, text);
      }
      current_ = -1;
      return 0;
    case event::kEntryCrcBad:
      ReportEntryFailure("CRC mismatch");
      return 0;
    case event::kUnsafeName:
      reporter.EntryFailure(session_->names().Display(text),
                            "unsafe name refused (it leads outside the output directory)");
      return 0;
    case event::kCannotCreateFile:
      ReportEntryFailure("cannot create the output file");
      return 0;
    case event::kCannotCreateDirectory:
      ReportEntryFailure("cannot create a directory");
      return 0;
    case event::kReadFailed:
      // After a cancel request the read error is the stop itself, not damage.
      if (!session_->interrupted()) ReportEntryFailure("corrupt or truncated data");
      return 0;
    case event::kWriteFailed:
      ReportEntryFailure("write error");
      return 0;
    case event::kOutputExists:
      // The tool decides about existing files before the run; a file met here was made by
      // this run (a stored name twice) and is replaced like any file the user allowed.
      return kReplyNormalizeAndOverwrite;
    default:
      return -1;
  }
}

}  // namespace kvx::cli
