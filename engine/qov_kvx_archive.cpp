#include "engine/qov_kvx_archive.h"

#include "codec/qov_exception.h"
#include "engine/container_format.h"
#include "engine/password_keys.h"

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

void QovKVXArchive::SetArchivePath(const std::string& path) {
  ArchiveName = path;
  ArchiveNameWide.clear();
  DirectoryLoaded = 0;
}

void QovKVXArchive::SetArchivePath(const std::u16string& path) {
  ArchiveName.clear();
  ArchiveNameWide = path;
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

int QovKVXArchive::RaiseEvent(EventCode code, const std::string& text) {
  if (EventCallback == nullptr) return -1;
  return EventCallback(code, text, this);
}

int QovKVXArchive::ReportProgress(uint64_t done, uint64_t total) {
  if (ProgressCallback == nullptr) return 1;
  return ProgressCallback(done, total, this);
}

int QovKVXArchive::EnsureDirectory() { return DirectoryLoaded ? 1 : ReadDirectory(); }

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

QovFileStream& QovKVXArchive::ArchiveInput() {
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
