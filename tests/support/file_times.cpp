#include "support/file_times.h"

#include "platform/file_system.h"

namespace kvx::test {

uint64_t LastWriteTimeOf(const std::string& path) {
  platform::FileHandle file = platform::OpenFile(path, platform::kOpenRead);
  uint64_t filetime = 0;
  if (file != platform::kInvalidFile) {
    platform::GetLastWriteTime(file, &filetime);
    platform::CloseFile(file);
  }
  return filetime;
}

}  // namespace kvx::test
