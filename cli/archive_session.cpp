#include "cli/archive_session.h"

#include <cstring>

#include "engine/qov_kvx_archive.h"
#include "engine/sfx_locator.h"
#include "platform/file_system.h"
#include "platform/terminal.h"

namespace kvx::cli {

namespace {

enum class FileState { kMissing, kDirectory, kUnreadable, kKvxHead, kOther };

// What is at the archive path, to tell "no such file" from "not a KVX archive" from "damaged".
FileState InspectFile(const std::string& path) {
  uint32_t attributes = platform::GetAttributes(path);
  if (attributes == platform::kInvalidAttributes) return FileState::kMissing;
  if (attributes & platform::kAttributeDirectory) return FileState::kDirectory;
  platform::FileHandle file = platform::OpenFile(path, platform::kOpenRead);
  if (file == platform::kInvalidFile) return FileState::kUnreadable;
  char head[3] = {};
  uint32_t done = 0;
  platform::ReadFile(file, head, sizeof head, &done);
  platform::CloseFile(file);
  return done == sizeof head && std::memcmp(head, "KVX", 3) == 0 ? FileState::kKvxHead
                                                                 : FileState::kOther;
}

}  // namespace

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
  handle_.SetTwoWayTransform(1);
  if (options_.password) UsePassword(*options_.password);
}

void ArchiveSession::UsePassword(const std::string& password) {
  handle_.SetPasswordEnabled(1);
  handle_.SetPassword(password);
}

bool ArchiveSession::ReadDirectory(bool for_extraction) {
  wrong_password_ = false;
  directory_crc_bad_ = false;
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
  if (wrong_password_ && !options_.password) {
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
  if (wrong_password_) {
    reporter_.ArchiveMessage(options_.password ? "wrong password"
                                               : "the directory is encrypted; give --password");
    return;
  }
  if (directory_crc_bad_) {
    reporter_.ArchiveMessage("damaged archive: the directory fails its CRC check");
    return;
  }
  switch (InspectFile(options_.archive)) {
    case FileState::kMissing: reporter_.ArchiveMessage("no such file"); break;
    case FileState::kDirectory: reporter_.ArchiveMessage("is a directory, not an archive"); break;
    case FileState::kUnreadable: reporter_.ArchiveMessage("cannot open the file for reading"); break;
    case FileState::kKvxHead: reporter_.ArchiveMessage("damaged archive: the directory cannot be read"); break;
    case FileState::kOther: reporter_.ArchiveMessage("not a KVX archive"); break;
  }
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
    case event::kWrongPassword:
      session->wrong_password_ = true;
      return -1;
    case event::kDirectoryCrcBad:
      session->directory_crc_bad_ = true;
      return -1;
    default:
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
