#include "plugin/host_archive.h"

#include <algorithm>

#include "engine/directory_failure.h"
#include "engine/password_keys.h"
#include "engine/sfx_locator.h"
#include "platform/file_system.h"
#include "plugin/host_request.h"
#include "plugin/password_sources.h"
#include "plugin/remembered_passwords.h"

namespace kvx::plugin {

namespace {

// Calls `use` with the archive's path in the form every access to it takes.
template <typename Use>
auto WithPath(const ArchiveFile& file, Use use) {
  return file.wide.empty() ? use(file.path) : use(file.wide);
}

// Whether the file holds a self-extractor's block, though no archive was found behind it.
bool HasSelfExtractorBlock(const ArchiveFile& file) {
  return WithPath(file, [](const auto& path) { return LocateArchiveOffset(path); }) != 0;
}

}  // namespace

std::unique_ptr<HostArchive> HostArchive::Open(const ArchiveFile& file,
                                               const std::u16string& host_name,
                                               int* open_result) {
  ForgetExpiredKeys();  // whatever archive the host opens, a key past its time goes
  std::unique_ptr<HostArchive> session(new HostArchive());
  session->file_ = file;
  session->host_name_ = host_name;
  QovKVXArchive& archive = session->archive_;
  Status status = WithPath(file, [&](const auto& path) { return archive.Open(path, OpenOptions()); });
  if (!status.ok() &&
      (status.directory != DirectoryFailure::kWrongKey || !session->UnlockDirectory())) {
    *open_result = OpenArchiveResult(status, HasSelfExtractorBlock(file));
    return nullptr;
  }
  const bool encrypted = archive.IsEncrypted() != 0;
  const int count = archive.GetEntryCount();
  session->rows_.resize(static_cast<size_t>(std::max(count, 0)));
  for (int i = 0; i < count; ++i) {
    ListingRow& row = session->rows_[static_cast<size_t>(i)];
    row.Name = archive.GetEntryName(i);
    row.Size = archive.GetEntrySize(i);
    row.PackedSize = archive.GetEntryPackedSize(i);
    row.Attributes = archive.GetEntryAttributes(i);
    row.Time = archive.GetEntryTime(i);
    row.Crc = archive.GetEntryCrc(i);
    row.Encrypted = encrypted && (row.Attributes & platform::kAttributeDirectory) == 0 && row.PackedSize != 0;
  }
  session->progress_ = DefaultProgress();
  *open_result = wcx::kSuccess;
  return session;
}

bool HostArchive::FindPassword(bool probe_entries) {
  password_asked_ = true;
  // The key that opened this archive for an earlier handle first: nobody is asked then.
  const std::optional<ArchiveIdentity> identity =
      WithPath(file_, [](const auto& path) { return IdentifyArchive(path); });
  const auto unlocks = [&](const std::vector<KeyCandidate>& keys) {
    return FindKey(archive_, keys, probe_entries).unlocked;
  };
  if (identity && OpensWithRememberedKey(*identity, [&](const std::string& key) {
        return unlocks({{key, ""}}) != nullptr;
      })) {
    return true;
  }
  PasswordAsker asker(host_name_);
  while (std::optional<std::string> answer = asker.Next()) {
    // The answer as typed, then its forms in the charsets archives are made in; the default
    // key, last in the order, was tried already.
    std::vector<KeyCandidate> keys = PasswordKeyOrder(answer, std::string());
    keys.pop_back();
    const KeyCandidate* key = unlocks(keys);
    const bool opened = key != nullptr;
    if (opened) {
      if (identity) RememberKey(*identity, key->password);
      asker.Worked(*answer);
    }
    WipeSecrets(&keys);
    WipeSecret(&*answer);
    if (opened) return true;
  }
  // The failure the host hears of is the default key's.
  archive_.Reopen(std::string());
  return false;
}

bool HostArchive::UnlockDirectory() { return FindPassword(/*probe_entries=*/false); }

bool HostArchive::UnlockEntries(int failed) {
  password_asked_ = true;
  const int probe = KeyProbeEntry(archive_);
  // A probe that decodes with the default key shows that key is the archive's: the entry that
  // failed is damaged, and no password mends it.
  if (probe < 0 || (probe != failed && EntryDecodes(archive_, probe))) return false;
  return FindPassword(/*probe_entries=*/true);
}

RequestOutcome HostArchive::RunRequest(int index, bool test, const Destination& destination) {
  HostRequest request(rows_[static_cast<size_t>(index)], test, destination, progress_);
  return request.Run(archive_, index);
}

HostArchive::~HostArchive() = default;

const ListingRow* HostArchive::NextRow() {
  if (static_cast<size_t>(read_position_) >= rows_.size()) return nullptr;
  return &rows_[static_cast<size_t>(read_position_++)];
}

int HostArchive::Process(int operation, const Destination& destination) {
  const int index = read_position_ - 1;
  if (operation == wcx::kSkip) return wcx::kSuccess;
  if (index < 0 || static_cast<size_t>(index) >= rows_.size()) return wcx::kNoFiles;
  if (operation != wcx::kTest && destination.empty()) return wcx::kCreateError;
  const bool test = operation == wcx::kTest;
  RequestOutcome outcome = RunRequest(index, test, destination);
  const bool data_failed = outcome.reached && !outcome.stop_requested &&
                           (outcome.entry.code == StatusCode::kCrcMismatch ||
                            outcome.entry.code == StatusCode::kCorrupt);
  if (data_failed && !password_asked_ && rows_[static_cast<size_t>(index)].Encrypted &&
      UnlockEntries(index)) {
    outcome = RunRequest(index, test, destination);
  }
  return ProcessFileResult(outcome);
}

int CanHandleFile(const ArchiveFile& file) {
  try {
    QovKVXArchive archive;
    const Status status =
        WithPath(file, [&](const auto& path) { return archive.Open(path, OpenOptions()); });
    // A directory locked by a password is still an archive of this kind: opening it asks.
    return status.ok() || status.directory == DirectoryFailure::kWrongKey ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

}  // namespace kvx::plugin
