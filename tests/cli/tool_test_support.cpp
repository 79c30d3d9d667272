#include "tool_test_support.h"

#include <algorithm>
#include <filesystem>

#include "platform/file_system.h"

namespace kvx::test {

std::string Native(const std::string& path) {
  std::string out = path;
  std::replace(out.begin(), out.end(), '/', kSep);
  return out;
}

std::string WriteArchive(const ScratchDir& dir, const std::string& name,
                         const std::vector<TestEntry>& entries, const RawOptions& options) {
  std::string path = dir.Join(name);
  WriteWholeFile(path, BuildArchive(entries, options));
  return path;
}

std::vector<std::string> TreeOf(const std::string& root) {
  namespace fs = std::filesystem;
  std::vector<std::string> names;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(root, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    names.push_back(fs::relative(it->path(), root).generic_string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

bool IsReadOnly(const std::string& path) {
  uint32_t attributes = platform::GetAttributes(path);
  return attributes != platform::kInvalidAttributes && (attributes & platform::kAttributeReadOnly);
}

std::string Message(const std::string& text) { return "kvx: " + text + "\n"; }

}  // namespace kvx::test
