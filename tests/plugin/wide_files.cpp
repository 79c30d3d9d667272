/*
 * Reads and writes whole files and removes what a test made, all through the platform's UTF-16
 * file calls. WidePaths keeps paths in the order they were made, and its destructor walks them
 * backwards, so the files inside a folder are removed before the folder itself.
 */
#include "wide_files.h"

#include "platform/file_system.h"

namespace kvx::test {

// A short read shrinks the vector to the bytes actually read; filetime is written only after the
// open and the size query have succeeded.
std::vector<uint8_t> ReadWide(const std::u16string& path, uint64_t* filetime) {
  std::vector<uint8_t> bytes;
  const platform::FileHandle file = platform::OpenFile(path, platform::kOpenRead);
  uint64_t size = 0;
  if (file == platform::kInvalidFile || !platform::GetFileSize(file, &size)) return bytes;
  bytes.resize(static_cast<size_t>(size));
  uint32_t done = 0;
  platform::ReadFile(file, bytes.data(), static_cast<uint32_t>(bytes.size()), &done);
  bytes.resize(done);
  platform::GetLastWriteTime(file, filetime);
  platform::CloseFile(file);
  return bytes;
}

// Success needs both the write call to succeed and every byte to be written.
bool WriteWide(const std::u16string& path, const std::vector<uint8_t>& bytes) {
  const platform::FileHandle file = platform::OpenFile(path, platform::kOpenCreateWrite);
  if (file == platform::kInvalidFile) return false;
  uint32_t done = 0;
  const bool written = platform::WriteFile(file, bytes.data(), static_cast<uint32_t>(bytes.size()), &done) &&
                       done == bytes.size();
  platform::CloseFile(file);
  return written;
}

// Each path is first tried as a file; when that delete fails it is treated as a folder, which is
// empty by then because newer paths were removed first.
WidePaths::~WidePaths() {
  for (auto path = paths_.rbegin(); path != paths_.rend(); ++path) {
    if (!platform::DeleteFile(*path)) platform::RemoveDirectory(*path);
  }
}

bool WidePaths::MakeFolder(const std::u16string& path) {
  if (!platform::CreateDirectory(path)) return false;
  Add(path);
  return true;
}

}  // namespace kvx::test
