#include "plugin/plugin_paths.h"

#include <vector>

#include "platform/file_system.h"

namespace kvx::plugin {

namespace {
constexpr char kSeparator = '\\';
}

bool IsLeadByte(unsigned char b) {
  const unsigned x = b ^ 0x20u;
  return x >= 0xA1 && x <= 0xD5;
}

bool IsTrailByte(unsigned char b) { return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC); }

int LastCharIndex(const std::string& s, char c) {
  int found = -1;
  const size_t n = s.size();
  for (size_t i = 0; i < n; ++i) {
    if (s[i] == c) found = static_cast<int>(i);
    if (i + 1 < n && IsLeadByte(static_cast<unsigned char>(s[i])) &&
        IsTrailByte(static_cast<unsigned char>(s[i + 1]))) {
      ++i;
    }
  }
  return found;
}

std::string PathExtension(const std::string& path) {
  const std::string component = path.substr(static_cast<size_t>(LastCharIndex(path, kSeparator) + 1));
  const int dot = LastCharIndex(component, '.');
  return dot < 0 ? std::string() : component.substr(static_cast<size_t>(dot) + 1);
}

std::string PathDirectory(const std::string& path) {
  const size_t k = path.rfind(kSeparator);
  if (k == std::string::npos || k == 0) return std::string();
  return path.substr(0, k + 1);
}

std::string AbsolutePath(const std::string& path) { return path; }

bool FileExists(const std::string& path) { return platform::SearchFindsAny(AbsolutePath(path)); }

namespace {
// Extracted entries may carry the read-only attribute, which blocks their removal; the tree
// belongs to the plugin, so the attribute is dropped and the removal tried once more.
void RemoveClearingReadOnly(const std::string& path, bool (*remove)(const std::string&)) {
  if (remove(path)) return;
  if (platform::SetAttributes(path, platform::kAttributeNormal)) remove(path);
}
}  // namespace

int RemoveTree(const std::string& directory) {
  std::vector<platform::DirectoryItem> items;
  if (!platform::ListDirectory(directory, &items)) return 0;
  const bool has_separator = !directory.empty() && directory.back() == kSeparator;
  const std::string prefix = has_separator ? directory : directory + kSeparator;
  int count = 0;
  for (const platform::DirectoryItem& item : items) {
    const std::string child = prefix + item.name;
    if (item.is_directory) {
      count += RemoveTree(child);
    } else {
      RemoveClearingReadOnly(child, &platform::DeleteFile);
      ++count;
    }
  }
  RemoveClearingReadOnly(directory, &platform::RemoveDirectory);
  return count + 1;
}

}  // namespace kvx::plugin
