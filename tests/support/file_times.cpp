/*
 * Reads a file's last-write time through the platform layer, with 0 standing for failure.
 */
#include "support/file_times.h"

#include "platform/file_system.h"
#include "support/scratch_dir.h"

namespace kvx::test {

uint64_t LastWriteTimeOf(const std::string& path) {
  uint64_t filetime = 0;
  return platform::GetLastWriteTime(PathOf(path), &filetime) ? filetime : 0;
}

}  // namespace kvx::test
