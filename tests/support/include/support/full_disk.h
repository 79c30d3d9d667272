// A folder that holds only a few KiB: a small file system mounted on it for the test's
// lifetime (Linux, root), so that writes into it run out of space as on a full disk.
#pragma once

#include <string>

namespace kvx::test {

class FullDisk {
 public:
  // Mounts `bytes` of space on the existing empty folder `path`; mounted() says whether it
  // worked (it needs root).
  FullDisk(const std::string& path, int bytes);
  ~FullDisk();  // unmounts
  FullDisk(const FullDisk&) = delete;
  FullDisk& operator=(const FullDisk&) = delete;

  bool mounted() const { return mounted_; }

 private:
  std::string path_;
  bool mounted_ = false;
};

}  // namespace kvx::test
