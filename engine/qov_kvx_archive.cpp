#include "engine/qov_kvx_archive.h"

#include <algorithm>

#include "codec/qov_exception.h"
#include "engine/container_format.h"
#include "engine/password_keys.h"
#include "engine/sfx_locator.h"
#include "platform/file_system.h"

namespace kvx {

QovKVXArchive::QovKVXArchive() : DefaultKey(container::kDefaultKey) {}

QovKVXArchive::~QovKVXArchive() {
  Release();
  WipeSecret(&Password);
}

void QovKVXArchive::SetPassword(const std::string& password) {
  WipeSecret(&Password);
  Password = password;
}

void QovKVXArchive::SetArchivePath(const std::string& path) { SetArchiveSource(FileSource(path)); }

void QovKVXArchive::SetArchivePath(const std::u16string& path) { SetArchiveSource(FileSource(path)); }

void QovKVXArchive::SetArchiveSource(std::shared_ptr<ArchiveSource> source) {
  Source = std::move(source);
  DirectoryLoaded = 0;
}

void QovKVXArchive::SetEventHandler(EventHandler handler, void* context) {
  EventCallback = handler;
  EventHandlerContext = context;
}

int QovKVXArchive::AllocateBuffers() { return AllocateWorkBuffers(); }

void QovKVXArchive::Release() {
  Close();
  FreeWorkBuffers();
}

int QovKVXArchive::Close() {
  ArchiveStream.reset();
  DirectoryLoaded = 0;
  EntryNames.clear();
  Entries.clear();
  EntryPositions.clear();
  SolidNext = -1;
  return 1;
}

Status QovKVXArchive::Open(std::shared_ptr<ArchiveSource> source, const OpenOptions& options) {
  Close();
  SetArchiveSource(std::move(source));
  int system_error = 0;
  const std::unique_ptr<SourceStream> input =
      Source != nullptr ? Source->OpenStream(&system_error) : nullptr;
  SetArchiveOffset(input != nullptr ? LocateArchiveOffset(*input) : 0);
  SetDecodeThreads(options.decode_threads);
  OpenedWithOptions = true;
  AcceptDamagedDirectory = options.accept_damaged_directory;
  // The buffers come first: a compressed directory is decoded with them, and the reader
  // would close the archive after buffers it had to take for itself.
  if (!BuffersReady() && !AllocateBuffers()) {
    FreeWorkBuffers();
    return Status::Directory(DirectoryFailure::kOutOfMemory, 0);
  }
  return Reopen(options.password);
}

Status QovKVXArchive::Open(const std::string& path, const OpenOptions& options) {
  return Open(FileSource(path), options);
}

Status QovKVXArchive::Open(const std::u16string& path, const OpenOptions& options) {
  return Open(FileSource(path), options);
}

Status QovKVXArchive::Reopen(const std::string& password) {
  Close();
  SetPassword(password);
  // Without a password the reader asks, so that an enciphered directory is known as such;
  // the answer goes on with the default key.
  SetPasswordEnabled(password.empty() ? 0 : 1);
  DirectoryAskedForKey = false;
  DirectoryCrcFailed = false;
  if (ReadDirectory()) return Status();
  return Status::Directory(LastOpenFailure, OpenErrorCode);
}

int QovKVXArchive::RaiseEvent(EventCode code, const std::string& text) {
  if (EventCallback != nullptr) return EventCallback(code, text, this);
  if (!OpenedWithOptions) return -1;
  constexpr int kGoOn = 0;
  switch (code) {
    case event::kPasswordQuestion:
      // Go on with the key as it stands; when it is not the directory's, its check word
      // fails next and the owner tries another.
      DirectoryAskedForKey = true;
      return kGoOn;
    case event::kDirectoryCrcBad:
      if (!AcceptDamagedDirectory) return -1;
      DirectoryCrcFailed = true;
      return kGoOn;
    default:  // a wrong key or an unknown head ends the read
      return -1;
  }
}

int QovKVXArchive::ReportProgress(uint64_t done, uint64_t total) {
  if (Listener != nullptr) {
    ProgressReport report{done, total, 0, PassingBytes};
    if (PassingBytes != 0) report.passed = std::min(done - std::min(done, PassingFrom), PassingBytes);
    return Listener->OnProgress(report) ? 1 : 0;
  }
  if (ProgressCallback == nullptr) return 1;
  return ProgressCallback(done, total, this);
}

int QovKVXArchive::EnsureDirectory() { return DirectoryLoaded ? 1 : ReadDirectory(); }

uint64_t QovKVXArchive::GetArchiveEnd() {
  if (!EnsureDirectory()) return 0;
  uint64_t data_end = DataStart();
  for (const DirectoryEntry& entry : Entries) {
    // Directory entries take no room in the data area; a crafted size cannot wrap the sum.
    if (entry.EntryAttributes & platform::kAttributeDirectory) continue;
    data_end = entry.EntryPackedSize > ~uint64_t{0} - data_end ? ~uint64_t{0}
                                                                : data_end + entry.EntryPackedSize;
  }
  return std::max(DirectoryEnd, data_end);
}

int QovKVXArchive::IsSolid() { return EnsureDirectory() ? Solid : 0; }

int QovKVXArchive::GetEntryCount() { return EnsureDirectory() ? NumEntries : 0; }

std::string QovKVXArchive::GetEntryName(int index) {
  return ValidIndex(index) ? EntryNames[index] : std::string();
}

uint32_t QovKVXArchive::GetEntryCrc(int index) {
  return ValidIndex(index) ? Entries[index].EntryCrc : 0;
}

uint64_t QovKVXArchive::GetEntryPackedSize(int index) {
  return ValidIndex(index) ? Entries[index].EntryPackedSize : 0;
}

uint64_t QovKVXArchive::GetEntrySize(int index) {
  return ValidIndex(index) ? Entries[index].EntryUnpackedSize : 0;
}

uint32_t QovKVXArchive::GetEntryAttributes(int index) {
  return ValidIndex(index) ? Entries[index].EntryAttributes : 0;
}

FileTime QovKVXArchive::GetEntryTime(int index) {
  return ValidIndex(index) ? Entries[index].EntryTime : FileTime{};
}

SourceStream& QovKVXArchive::ArchiveInput() {
  // After a Release from inside the progress callback the stream and the buffers are gone;
  // the running operation must end here instead of touching them.
  if (ArchiveStream == nullptr || !BuffersReady()) throw QovException(QovException::kReadError);
  return *ArchiveStream;
}

void QovKVXArchive::KeyCipher(const std::string& suffix) {
  Cipher.SeedFromKey((Password.empty() ? DefaultKey : Password) + suffix);
}

uint64_t QovKVXArchive::DataStart() const {
  return static_cast<uint64_t>(static_cast<int64_t>(ArchiveOffset)) + DataOffset;
}

}  // namespace kvx
