#include "cli/entry_run.h"

#include "engine/failure_text.h"
#include "engine/qov_kvx_archive.h"

namespace kvx::cli {

std::string EntryRun::DisplayName(int index) {
  return session_->names().Display(session_->archive().GetEntryName(index));
}

bool EntryRun::Run(const std::vector<int>& indices) {
  if (indices.empty()) return true;
  if (session_->Extract(indices, *this)) return true;
  return ReportStop(indices.size());
}

bool EntryRun::Salvage(const std::vector<int>& indices, SalvageReport* report) {
  if (indices.empty()) return true;
  salvaging_ = true;
  if (session_->Salvage(indices, *this, report)) return true;
  return ReportStop(indices.size());
}

bool EntryRun::ReportStop(size_t requested) {
  Reporter& reporter = session_->reporter();
  const size_t not_reached = requested - begun_;
  if (session_->interrupted()) {
    reporter.ArchiveMessage("interrupted; the entry being written was removed");
  } else if (not_reached > 0) {
    // A full disk or unreadable archive data end the run: say what is missing.
    reporter.ArchiveMessage("stopped; " + std::to_string(not_reached) + (not_reached == 1 ? " entry" : " entries") +
                            " not " + Done());
  } else if (reporter.entry_failures() == 0) {
    reporter.ArchiveMessage("extraction stopped before the end");
  }
  return false;
}

std::string EntryRun::FailureText(const Status& outcome) {
  // Data deciphered with the wrong key fail like damaged data.
  const bool data_failed = outcome.code == StatusCode::kCrcMismatch || outcome.code == StatusCode::kCorrupt;
  const bool encrypted = session_->archive().IsEncrypted() != 0;
  return StatusText(outcome) + (data_failed && encrypted ? " (the password may be wrong)" : "");
}

bool EntryRun::End(int index, const Status& outcome) {
  // After Ctrl-C the stop is reported once for the whole run.
  if (outcome.code == StatusCode::kCancelled) {
    Finish(index, outcome);
    return false;
  }
  // Salvaged entries are named with what they lost once the run is over.
  const bool salvaged = salvaging_ && outcome.code == StatusCode::kCrcMismatch;
  if (!outcome.ok() && !salvaged) {
    session_->reporter().EntryFailure(DisplayName(index), FailureText(outcome));
  }
  const bool complete = outcome.ok() || outcome.code == StatusCode::kCrcMismatch;
  if (Finish(index, outcome) && complete) ++entries_done_;
  // Damage costs only the entries it touches; a full disk ends the run.
  return outcome.code != StatusCode::kWriteError;
}

}  // namespace kvx::cli
