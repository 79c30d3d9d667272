/*
 * Mounts a size-limited tmpfs over a test folder through the shell on Linux, and unmounts it on
 * destruction.
 */
#include "support/full_disk.h"

#include <cstdlib>

namespace kvx::test {

FullDisk::FullDisk(const std::string& path, int bytes) : path_(path) {
#ifdef __linux__
  const std::string mount =
      "mount -t tmpfs -o size=" + std::to_string(bytes) + " kvx-full-disk '" + path + "' 2>/dev/null";
  mounted_ = std::system(mount.c_str()) == 0;
#else
  (void)bytes;
#endif
}

FullDisk::~FullDisk() {
  // Only a mount this object made is undone.
  if (!mounted_) return;
  [[maybe_unused]] const int status = std::system(("umount '" + path_ + "'").c_str());
}

}  // namespace kvx::test
