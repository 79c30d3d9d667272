#include "cli/archive_session.h"

#include "cli/password_sources.h"
#include "engine/failure_text.h"
#include "engine/password_keys.h"
#include "platform/terminal.h"

namespace kvx::cli {

ArchiveSession::ArchiveSession(SessionOptions options)
    : options_(std::move(options)),
      names_(options_.charset),
      progress_(!options_.quiet),
      reporter_(options_.archive, &progress_) {}

bool ArchiveSession::Open(bool for_extraction) {
  std::vector<KeyCandidate> keys = PasswordKeyOrder(options_.password, options_.charset);
  const bool opened = OpenWithKeys(keys, for_extraction);
  // The engine keeps the key that opened the archive; no other copy stays.
  WipeSecrets(&keys);
  if (options_.password) WipeSecret(&*options_.password);
  return opened;
}

bool ArchiveSession::OpenWithKeys(const std::vector<KeyCandidate>& keys, bool for_extraction) {
  OpenOptions open;
  open.password = keys.front().password;
  open.decode_threads = options_.threads;
  open.accept_damaged_directory = options_.salvage;
  open_status_ = archive_.Open(options_.archive, open);
  WipeSecret(&open.password);
  if (!open_status_.ok() && !WrongKey()) {
    ReportOpenFailure();
    return false;
  }
  const bool may_ask = !options_.password && platform::IsTerminal(platform::StandardStream::kInput);
  if (TryKeys(keys, for_extraction, may_ask)) {
    if (directory_damaged()) {
      reporter_.ArchiveMessage("the directory fails its CRC check; used as it reads, each entry "
                               "checked by its own CRC");
    }
    return true;
  }
  if (may_ask && (WrongKey() || wrong_entry_key_)) {
    if (std::optional<std::string> typed = platform::ReadSecretLine("Password for " + options_.archive + ": ")) {
      std::vector<KeyCandidate> typed_keys = PasswordKeyOrder(typed, options_.charset);
      WipeSecret(&*typed);
      typed_keys.pop_back();  // the default key was tried already
      const bool opened = TryKeys(typed_keys, for_extraction, false);
      WipeSecrets(&typed_keys);
      if (opened) return true;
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
  const KeySearch search = FindKey(archive_, keys, for_extraction && choosing);
  open_status_ = search.status;
  wrong_entry_key_ = search.unlocked == nullptr && search.entry_failed;
  if (search.unlocked != nullptr) {
    if (options_.verbose && (archive_.IsEncrypted() || search.unlocked != &keys.front())) {
      reporter_.ArchiveMessage("opened with " + search.unlocked->form);
    }
    return true;
  }
  if (search.first_opened == nullptr || may_ask) return false;
  // No key decodes the first entry, which may just be damaged: go on with the first key that
  // opened the directory, and let the entries report.
  open_status_ = archive_.Reopen(search.first_opened->password);
  if (!open_status_.ok()) return false;
  if (options_.verbose) {
    reporter_.ArchiveMessage("opened with " + search.first_opened->form +
                             ", though no key decodes the first entry");
  }
  return true;
}

void ArchiveSession::ReportOpenFailure() {
  if (WrongKey() && !options_.password) {
    reporter_.ArchiveMessage(std::string("the directory is encrypted; ") + kPasswordHint);
    return;
  }
  reporter_.ArchiveMessage(StatusText(open_status_));
}

bool ArchiveSession::WrongKey() const { return open_status_.directory == DirectoryFailure::kWrongKey; }

bool ArchiveSession::Extract(const std::vector<int>& indices, EntrySink& sink) {
  platform::InstallInterruptHandler();
  const bool completed = archive_.ExtractEntries(indices, sink, this).ok();
  progress_.Clear();
  return completed;
}

bool ArchiveSession::Salvage(const std::vector<int>& indices, EntrySink& sink,
                             SalvageReport* report) {
  platform::InstallInterruptHandler();
  const bool completed = archive_.SalvageEntries(indices, sink, report, this).ok();
  progress_.Clear();
  return completed;
}

bool ArchiveSession::OnProgress(const ProgressReport& report) {
  return Progress(report.done, report.total) != 0;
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
  switch (open_status_.directory) {
    case DirectoryFailure::kNone:
    case DirectoryFailure::kCannotOpen:
    case DirectoryFailure::kCannotRead:
    case DirectoryFailure::kNoPassword:
    case DirectoryFailure::kWrongKey:
    case DirectoryFailure::kOutOfMemory:
      return false;
    default:
      return true;
  }
}

}  // namespace kvx::cli
