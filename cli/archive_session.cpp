#include "cli/archive_session.h"

#include "engine/failure_text.h"
#include "engine/qov_kvx_archive.h"
#include "engine/sfx_locator.h"
#include "platform/terminal.h"

namespace kvx::cli {

ArchiveSession::ArchiveSession(SessionOptions options)
    : options_(std::move(options)),
      names_(options_.charset),
      progress_(!options_.quiet),
      reporter_(options_.archive, &progress_) {
  handle_.Create();
  handle_.SetEventHandler(&ArchiveSession::OnEvent, this);
  handle_.SetProgressCallback(&ArchiveSession::OnProgress);
  handle_.SetArchivePath(options_.archive);
  handle_.SetDecodeThreads(options_.threads);
  if (options_.password) UsePassword(*options_.password);
}

void ArchiveSession::UsePassword(const std::string& password) {
  handle_.SetPasswordEnabled(1);
  handle_.SetPassword(password);
}

bool ArchiveSession::ReadDirectory(bool for_extraction) {
  // The directory reader frees buffers it had to allocate itself and closes the archive with
  // them, so an extraction allocates before the read.
  if (for_extraction && !handle_.AllocateBuffers()) {
    out_of_memory_ = true;
    return false;
  }
  handle_.SetArchivePath(options_.archive);
  handle_.SetArchiveOffset(LocateArchiveOffset(options_.archive));
  return handle_.Open() != 0;
}

bool ArchiveSession::Open(bool for_extraction) {
  if (ReadDirectory(for_extraction)) return true;
  if (handle_.OpenFailure() == DirectoryFailure::kWrongKey && !options_.password) {
    if (std::optional<std::string> typed = platform::ReadSecretLine("Password for " + options_.archive + ": ")) {
      UsePassword(*typed);
      if (ReadDirectory(for_extraction)) return true;
      reporter_.ArchiveMessage("wrong password");
      return false;
    }
  }
  ReportOpenFailure();
  return false;
}

void ArchiveSession::ReportOpenFailure() {
  if (out_of_memory_) {
    reporter_.ArchiveMessage("not enough memory for the decoder's work buffers");
    return;
  }
  const DirectoryFailure failure = handle_.OpenFailure();
  if (failure == DirectoryFailure::kWrongKey && !options_.password) {
    reporter_.ArchiveMessage("the directory is encrypted; give --password");
    return;
  }
  reporter_.ArchiveMessage(DirectoryFailureText(failure, handle_.OpenSystemError()));
}

bool ArchiveSession::Extract(const std::vector<int>& indices, EntrySink& sink) {
  platform::InstallInterruptHandler();
  const bool completed = handle_.ExtractEntries(indices, sink);
  progress_.Clear();
  return completed;
}

int ArchiveSession::OnEvent(EventCode code, const std::string& /*text*/, QovKVXArchive* engine) {
  auto* session = static_cast<ArchiveSession*>(engine->EventContext());
  switch (code) {
    case event::kPasswordQuestion:
      // Go on with the password as it stands: empty means the format's default key. When
      // that is not the key, the verify word fails next and the tool asks the user.
      session->password_asked_ = true;
      return 0;
    default:  // a wrong key, a bad directory CRC or an unknown head ends the read
      return -1;
  }
}

int ArchiveSession::OnProgress(uint64_t done, uint64_t total, EngineHandle* handle) {
  auto* session = static_cast<ArchiveSession*>(handle->engine()->EventContext());
  if (platform::InterruptRequested()) {
    // The answer stops the running extraction; the engine unwinds and ends the entry.
    session->interrupted_ = true;
    return 0;
  }
  session->progress_.Update(done, total);
  return 1;
}

}  // namespace kvx::cli
