#include "plugin/archive_session.h"

#include <algorithm>
#include <limits>

#include "engine/directory_failure.h"
#include "engine/events.h"
#include "engine/password_keys.h"
#include "engine/qov_kvx_archive.h"
#include "engine/sfx_locator.h"
#include "plugin/password_sources.h"
#include "plugin/remembered_passwords.h"

namespace kvx::plugin {

namespace {

// The session whose request runs on this thread: the engine's progress goes to it.
thread_local ArchiveSession* running_session = nullptr;

int ForwardProgress(uint64_t done, uint64_t /*total*/, EngineHandle* /*handle*/) {
  return running_session != nullptr ? running_session->OnEngineProgress(done) : 1;
}

// Every question takes the course of an engine without a handler, except the password
// question: an enciphered directory is read with the password as it stands (empty: the
// format's default key); a directory enciphered with another key fails its check word.
int AnswerEvent(EventCode code, const std::string& /*text*/, QovKVXArchive* /*engine*/) {
  constexpr int kNoReply = -1;
  constexpr int kGoOnWithPassword = 0;
  return code == event::kPasswordQuestion ? kGoOnWithPassword : kNoReply;
}

// Calls `use` with the archive's path in the form every access to it takes.
template <typename Use>
auto WithPath(const ArchiveFile& file, Use use) {
  return file.wide.empty() ? use(file.path) : use(file.wide);
}

void PrepareEngine(EngineHandle& engine, const ArchiveFile& file) {
  engine.Create();
  engine.SetEventHandler(&AnswerEvent, nullptr);
  WithPath(file, [&](const auto& path) {
    engine.SetArchivePath(path);
    engine.SetArchiveOffset(LocateArchiveOffset(path));
  });
}

// Why a directory could not be read: the file itself (15), no archive in it at all (14:
// neither a head at its start nor a self-extractor block), or a damaged archive (13).
int OpenFailure(const EngineHandle& engine, const ArchiveFile& file) {
  const DirectoryFailure failure = engine.OpenFailure();
  if (IsUnreadable(failure)) return wcx::kOpenError;
  const auto offset = [](const auto& path) { return LocateArchiveOffset(path); };
  if (IsNotAnArchive(failure) && WithPath(file, offset) == 0) return wcx::kUnknownFormat;
  return wcx::kBadArchive;
}

}  // namespace

// Sets the running session for one request on this thread.
class RunningSession {
 public:
  explicit RunningSession(ArchiveSession* session) { running_session = session; }
  ~RunningSession() { running_session = nullptr; }
};

std::unique_ptr<ArchiveSession> ArchiveSession::Open(const ArchiveFile& file,
                                                     const std::u16string& host_name,
                                                     int* open_result) {
  ForgetExpiredKeys();  // whatever archive the host opens, a key past its time goes
  std::unique_ptr<ArchiveSession> session(new ArchiveSession());
  session->file_ = file;
  session->host_name_ = host_name;
  EngineHandle& engine = session->engine_;
  PrepareEngine(engine, file);
  // Buffers first: a compressed directory is decoded with them.
  if (!engine.AllocateBuffers()) {
    *open_result = wcx::kNoMemory;
    return nullptr;
  }
  if (!engine.Open() &&
      (engine.OpenFailure() != DirectoryFailure::kWrongKey || !session->UnlockDirectory())) {
    *open_result = OpenFailure(engine, file);
    return nullptr;
  }
  const bool encrypted = engine.engine()->IsEncrypted() != 0;
  const int count = engine.GetEntryCount();
  session->rows_.resize(static_cast<size_t>(std::max(count, 0)));
  for (int i = 0; i < count; ++i) {
    ListingRow& row = session->rows_[static_cast<size_t>(i)];
    row.Name = engine.GetEntryName(i);
    row.Size = engine.GetEntrySize(i);
    row.PackedSize = engine.GetEntryPackedSize(i);
    row.Attributes = engine.GetEntryAttributes(i);
    row.Time = engine.GetEntryTime(i);
    row.Crc = engine.GetEntryCrc(i);
    row.Encrypted = encrypted && (row.Attributes & kDirectoryAttribute) == 0 && row.PackedSize != 0;
  }
  session->solid_ = engine.IsSolid() != 0;
  session->progress_ = DefaultProgress();
  engine.SetProgressCallback(&ForwardProgress);
  *open_result = wcx::kSuccess;
  return session;
}

template <typename Opens>
bool ArchiveSession::FindPassword(Opens opens) {
  password_asked_ = true;
  // The key that opened this archive for an earlier handle first: nobody is asked then.
  const std::optional<ArchiveIdentity> archive =
      WithPath(file_, [](const auto& path) { return IdentifyArchive(path); });
  if (archive && OpensWithRememberedKey(*archive, opens)) return true;
  PasswordAsker asker(host_name_);
  while (std::optional<std::string> answer = asker.Next()) {
    // The answer as typed, then its forms in the charsets archives are made in; the default
    // key, last in the order, was tried already.
    std::vector<KeyCandidate> keys = PasswordKeyOrder(answer, std::string());
    keys.pop_back();
    bool opened = false;
    for (const KeyCandidate& key : keys) {
      if (!(opened = opens(key.password))) continue;
      if (archive) RememberKey(*archive, key.password);
      break;
    }
    if (opened) asker.Worked(*answer);
    WipeSecrets(&keys);
    WipeSecret(&*answer);
    if (opened) return true;
  }
  return false;
}

bool ArchiveSession::UnlockDirectory() {
  const bool opened = FindPassword([this](const std::string& key) {
    engine_.SetPassword(key);
    return engine_.Open() != 0;
  });
  if (!opened) {
    engine_.SetPassword(std::string());
    engine_.Open();  // the failure the host hears of is the default key's
  }
  return opened;
}

bool ArchiveSession::UnlockEntries(int failed) {
  password_asked_ = true;
  const int probe = KeyProbeEntry(engine_);
  // A probe that decodes with the default key shows that key is the archive's: the entry that
  // failed is damaged, and no password mends it.
  if (probe < 0 || (probe != failed && EntryDecodes(engine_, probe))) return false;
  // A new key restarts the solid stream, which is keyed once at the data start.
  auto use_key = [this](const std::string& key) {
    engine_.SetPassword(key);
    engine_.Close();
    solid_next_ = -1;
  };
  const bool found = FindPassword([&](const std::string& key) {
    use_key(key);
    return EntryDecodes(engine_, probe);
  });
  if (!found) use_key(std::string());
  return found;
}

int ArchiveSession::Extract(int index, bool test, const Destination& destination) {
  RequestOutcome outcome = RunRequest(index, test, destination);
  const bool data_failed = outcome.reached && !outcome.stop_requested &&
                           (outcome.entry.result == EntryResult::kCrcMismatch ||
                            outcome.entry.result == EntryResult::kCorrupt);
  if (data_failed && !password_asked_ && rows_[static_cast<size_t>(index)].Encrypted) {
    skip_bytes_ = 0;  // the probe's progress is not the request's
    if (UnlockEntries(index)) outcome = RunRequest(index, test, destination);
  }
  return ProcessFileResult(outcome);
}

ArchiveSession::~ArchiveSession() = default;

const ListingRow* ArchiveSession::NextRow() {
  if (static_cast<size_t>(read_position_) >= rows_.size()) return nullptr;
  return &rows_[static_cast<size_t>(read_position_++)];
}

int ArchiveSession::Process(int operation, const Destination& destination) {
  const int index = read_position_ - 1;
  if (operation == wcx::kSkip) return wcx::kSuccess;
  if (index < 0 || static_cast<size_t>(index) >= rows_.size()) return wcx::kNoFiles;
  if (operation != wcx::kTest && destination.empty()) return wcx::kCreateError;
  const RunningSession running(this);
  return Extract(index, operation == wcx::kTest, destination);
}

uint64_t ArchiveSession::SolidBytesBefore(int index) const {
  const int from = solid_next_ < 0 || solid_next_ > index ? 0 : solid_next_;
  uint64_t bytes = 0;
  for (int i = from; i < index; ++i) bytes += rows_[static_cast<size_t>(i)].Size;
  return bytes;
}

bool ArchiveSession::ReportToHost(int size) {
  if (progress_.wide != nullptr) return progress_.wide(nullptr, size) != 0;
  if (progress_.narrow != nullptr) return progress_.narrow(nullptr, size) != 0;
  return true;
}

bool ArchiveSession::OnEntryBytes(uint32_t count) {
  entry_started_ = true;
  // The host's sizes are ints: a larger write goes in pieces.
  constexpr uint32_t kLargestReport = std::numeric_limits<int>::max();
  while (count > 0 && !stop_requested_) {
    const uint32_t piece = std::min(count, kLargestReport);
    if (!ReportToHost(static_cast<int>(piece))) stop_requested_ = true;
    count -= piece;
  }
  return !stop_requested_;
}

int ArchiveSession::OnEngineProgress(uint64_t done) {
  if (stop_requested_) return 0;
  // The entry's own bytes reach the host as they are written; data passed over before it
  // only as the host's percentage of the current file (-1..-100).
  if (entry_started_ || skip_bytes_ == 0) return 1;
  const int percent = static_cast<int>(std::clamp<uint64_t>(done * 100 / skip_bytes_, 1, 100));
  if (percent == skip_percent_) return 1;
  skip_percent_ = percent;
  if (!ReportToHost(-percent)) stop_requested_ = true;
  return stop_requested_ ? 0 : 1;
}

int CanHandleFile(const ArchiveFile& file) {
  try {
    EngineHandle engine;
    PrepareEngine(engine, file);
    // A directory locked by a password is still an archive of this kind: opening it asks.
    const int answer = engine.Open() || engine.OpenFailure() == DirectoryFailure::kWrongKey ? 1 : 0;
    engine.Close();
    return answer;
  } catch (...) {
    return 0;
  }
}

}  // namespace kvx::plugin
