/*
 * Helpers for the tool tests: writing a built archive into a scratch folder, listing a folder tree
 * as sorted relative names, checking a file's owner write bit, and framing one message line the
 * way the tool prints it.
 */
#include "tool_test_support.h"

#include <algorithm>
#include <filesystem>


namespace kvx::test {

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
  // The error_code overloads stop the walk at the first failure instead of throwing, so a missing
  // or unreadable root gives only the names found before it.
  for (auto it = fs::recursive_directory_iterator(PathOf(root), error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    const std::u8string name = fs::relative(it->path(), PathOf(root)).generic_u8string();
    names.emplace_back(name.begin(), name.end());
  }
  std::sort(names.begin(), names.end());
  return names;
}

bool IsReadOnly(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::file_status status = fs::status(PathOf(path), error);
  // A missing path or a failed status counts as not read-only; only the owner's write bit is
  // looked at.
  return !error && fs::exists(status) && (status.permissions() & fs::perms::owner_write) == fs::perms::none;
}

std::string Message(const std::string& text) { return "kvx: " + text + "\n"; }

}  // namespace kvx::test
