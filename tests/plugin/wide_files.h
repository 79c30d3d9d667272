// Files named in UTF-16, made, read and removed through the platform's wide calls: on Windows
// they reach past MAX_PATH, where the tests' 8-bit file helpers and the scratch folder's own
// clean-up stop.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kvx::test {

// The file's bytes and last-write time; empty when it cannot be read.
std::vector<uint8_t> ReadWide(const std::u16string& path, uint64_t* filetime);
bool WriteWide(const std::u16string& path, const std::vector<uint8_t>& bytes);

// Files and folders a test made or had extracted, removed newest first when it ends.
class WidePaths {
 public:
  WidePaths() = default;
  ~WidePaths();
  WidePaths(const WidePaths&) = delete;
  WidePaths& operator=(const WidePaths&) = delete;

  void Add(const std::u16string& path) { paths_.push_back(path); }
  // Makes a folder (its parent exists) and keeps it for removal.
  bool MakeFolder(const std::u16string& path);

 private:
  std::vector<std::u16string> paths_;
};

}  // namespace kvx::test
