#include "cli/archive_session.h"

#include "engine/failure_text.h"
#include "engine/password_keys.h"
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
}

void ArchiveSession::UseKey(const std::string& password) {
  // The default key goes without a password, so that the engine asks about an encrypted
  // directory and the listing can say it is encrypted.
  handle_.SetPasswordEnabled(password.empty() ? 0 : 1);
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
  const std::vector<KeyCandidate> keys = PasswordKeyOrder(options_.password, options_.charset);
  const bool may_ask = !options_.password && platform::IsTerminal(platform::StandardStream::kInput);
  if (TryKeys(keys, for_extraction, may_ask)) {
    if (directory_damaged_) {
      reporter_.ArchiveMessage("the directory fails its CRC check; used as it reads, each entry "
                               "checked by its own CRC");
    }
    return true;
  }
  if (may_ask && (WrongKey() || wrong_entry_key_)) {
    if (std::optional<std::string> typed = platform::ReadSecretLine("Password for " + options_.archive + ": ")) {
      std::vector<KeyCandidate> typed_keys = PasswordKeyOrder(typed, options_.charset);
      typed_keys.pop_back();  // the default key was tried already
      if (TryKeys(typed_keys, for_extraction, false)) return true;
      if (WrongKey()) {
        reporter_.ArchiveMessage("wrong password");
        return false;
      }
    }
    // Nothing typed: the default key opened the directory, and the entries say the rest.
    if (wrong_entry_key_ && TryKeys(keys, for_extraction, false)) return true;
  }
  ReportOpenFailure();
  return false;
}

bool ArchiveSession::TryKeys(const std::vector<KeyCandidate>& keys, bool for_extraction, bool may_ask) {
  // With one key and nobody to ask there is nothing to choose, and no entry is decoded twice.
  const bool choosing = keys.size() > 1 || may_ask;
  const KeyCandidate* opened = nullptr;  // the first key whose directory opened
  wrong_entry_key_ = false;
  for (const KeyCandidate& key : keys) {
    UseKey(key.password);
    if (!ReadDirectory(for_extraction)) {
      if (WrongKey()) continue;  // the directory's check word: try the next form
      return false;                   // no key mends a missing or damaged archive
    }
    if (opened == nullptr) opened = &key;
    if (for_extraction && choosing && handle_.engine()->IsEncrypted() && !FirstEntryChecksOut()) {
      wrong_entry_key_ = true;
      continue;
    }
    wrong_entry_key_ = false;
    if (options_.verbose && (handle_.engine()->IsEncrypted() || &key != &keys.front())) {
      reporter_.ArchiveMessage("opened with " + key.form);
    }
    return true;
  }
  if (opened == nullptr || may_ask) return false;
  // No key decodes the first entry, which may just be damaged: go on with the first key that
  // opened the directory, and let the entries report.
  UseKey(opened->password);
  if (!ReadDirectory(for_extraction)) return false;
  if (options_.verbose) reporter_.ArchiveMessage("opened with " + opened->form + ", though no key decodes the first entry");
  return true;
}

// Decodes one entry: the smallest file, or in a solid archive the first one (the stream is
// decoded from its start, so nothing before it is decoded for nothing).
bool ArchiveSession::FirstEntryChecksOut() {
  const int index = KeyProbeEntry(handle_);
  return index < 0 || EntryDecodes(handle_, index);  // nothing to decode, nothing to tell apart
}

void ArchiveSession::ReportOpenFailure() {
  if (out_of_memory_) {
    reporter_.ArchiveMessage("not enough memory for the decoder's work buffers");
    return;
  }
  if (WrongKey() && !options_.password) {
    reporter_.ArchiveMessage("the directory is encrypted; " + options_.password_hint);
    return;
  }
  reporter_.ArchiveMessage(DirectoryFailureText(handle_.OpenFailure(), handle_.OpenSystemError()));
}

bool ArchiveSession::WrongKey() const { return handle_.OpenFailure() == DirectoryFailure::kWrongKey; }

bool ArchiveSession::Extract(const std::vector<int>& indices, EntrySink& sink) {
  platform::InstallInterruptHandler();
  const bool completed = handle_.ExtractEntries(indices, sink);
  progress_.Clear();
  return completed;
}

bool ArchiveSession::Salvage(const std::vector<int>& indices, EntrySink& sink,
                             SalvageReport* report) {
  platform::InstallInterruptHandler();
  const bool completed = handle_.engine()->SalvageEntries(indices, sink, report);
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
    case event::kDirectoryCrcBad:
      // Salvage uses a directory that still parses: every entry is checked by its own CRC.
      if (!session->options_.salvage) return -1;
      session->directory_damaged_ = true;
      return 0;
    default:  // a wrong key, a bad directory CRC or an unknown head ends the read
      return -1;
  }
}

int ArchiveSession::OnProgress(uint64_t done, uint64_t total, EngineHandle* handle) {
  return static_cast<ArchiveSession*>(handle->engine()->EventContext())->Progress(done, total);
}

int ArchiveSession::Progress(uint64_t done, uint64_t total) {
  if (platform::InterruptRequested()) {
    // The answer stops the running work; the engine unwinds and ends the entry.
    interrupted_ = true;
    return 0;
  }
  progress_.Update(done, total);
  return 1;
}

bool ArchiveSession::directory_unreadable() const {
  switch (handle_.OpenFailure()) {
    case DirectoryFailure::kNone:
    case DirectoryFailure::kCannotOpen:
    case DirectoryFailure::kCannotRead:
    case DirectoryFailure::kNoPassword:
    case DirectoryFailure::kWrongKey:
    case DirectoryFailure::kOutOfMemory:
      return false;
    default:
      return !out_of_memory_;
  }
}

}  // namespace kvx::cli
