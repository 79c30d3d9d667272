#include "io/qov_file_stream.h"

namespace kvx {

QovFileStream::~QovFileStream() { Release(); }

uint32_t QovFileStream::Read(void* buffer, uint32_t count) {
  uint32_t done = 0;
  platform::ReadFile(handle_, buffer, count, &done);
  return done;  // what the system reports, also after a failure
}

uint32_t QovFileStream::Write(const void* buffer, uint32_t count) {
  uint32_t done = 0;
  platform::WriteFile(handle_, buffer, count, &done);
  return done;
}

int QovFileStream::Seek(uint64_t position) { return platform::SeekFile(handle_, position) ? 1 : 0; }

uint64_t QovFileStream::Tell() {
  uint64_t position = 0;
  return platform::TellFile(handle_, &position) ? position : ~uint64_t{0};
}

int QovFileStream::Open(const std::string& name, int mode) { return OpenPath(name, mode); }

int QovFileStream::Open(const std::u16string& name, int mode) { return OpenPath(name, mode); }

template <typename Path>
int QovFileStream::OpenPath(const Path& name, int mode) {
  mode_ = mode;
  if (mode < ModeRead || mode > ModeCreateReadWrite) return 0;
  // An open handle is not closed here, so the file keeps its sharing until Close; it is
  // remembered so that Close still releases it.
  if (handle_ != platform::kInvalidFile) superseded_.push_back(handle_);
  handle_ = platform::OpenFile(name, mode);
  if (handle_ == platform::kInvalidFile) return 0;
  size_ = QuerySize();
  return 1;
}

int QovFileStream::Close() {
  platform::CloseFile(handle_);
  handle_ = platform::kInvalidFile;
  for (platform::FileHandle old : superseded_) platform::CloseFile(old);
  superseded_.clear();
  return 1;
}

uint64_t QovFileStream::GetSize() {
  if (mode_ == ModeRead) return size_;  // read-only files keep the size seen at open
  size_ = QuerySize();
  return size_;
}

void QovFileStream::Release() {
  Close();
  size_ = 0;
}

uint64_t QovFileStream::QuerySize() {
  uint64_t size = 0;
  return platform::GetFileSize(handle_, &size) ? size : 0;
}

}  // namespace kvx
