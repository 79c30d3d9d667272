/*
 * Shift_JIS-aware path helpers: FindLastChar walks a NUL-terminated string while stepping over
 * double-byte pairs, and EndsWithChar builds on it so that JoinPath and PathExists only react to a
 * real trailing separator. SplitPath splits a string_view the same way.
 */
#include "io/engine_paths.h"

#include "platform/file_system.h"
#include "platform/shift_jis.h"

namespace kvx {

namespace {

// True when the last byte of the path is a separator of its own, not a trail byte.
bool EndsWithChar(const std::string& path, char c) {
  // An empty path gives -1 == -1, so it counts as ending in c, and JoinPath then returns the name
  // alone.
  return static_cast<int32_t>(path.size()) - 1 == FindLastChar(path.c_str(), c);
}

}  // namespace

int32_t FindLastChar(const char* text, char c) {
  int32_t found = -1;
  for (int32_t i = 0;; ++i) {
    if (text[i] == c) found = i;
    if (text[i] == '\0') return found;
    // A lead byte followed by a trail byte is skipped as one character, so a trail byte equal to c
    // is never recorded.
    if (IsShiftJisLead(static_cast<uint8_t>(text[i])) && IsShiftJisTrail(static_cast<uint8_t>(text[i + 1]))) ++i;
  }
}

std::vector<std::string> SplitPath(std::string_view path, std::string_view separators,
                                   bool double_byte_aware) {
  // Starting with one empty part keeps empty components: "" gives one part, and "a\\" gives "a"
  // and "".
  std::vector<std::string> parts(1);
  for (size_t i = 0; i < path.size(); ++i) {
    if (double_byte_aware && IsDoubleByteAt(path, i)) {
      parts.back() += path.substr(i, 2);
      ++i;
    } else if (separators.find(path[i]) != std::string_view::npos) {
      parts.emplace_back();
    } else {
      parts.back().push_back(path[i]);
    }
  }
  return parts;
}

std::string JoinPath(const std::string& directory, const std::string& name) {
  if (EndsWithChar(directory, '\\') || EndsWithChar(directory, ':')) return directory + name;
  return directory + "\\" + name;
}

int PathExists(const std::string& path) {
  std::string pattern = EndsWithChar(path, '\\') ? path + "*.*" : path;
  return platform::SearchFindsAny(pattern) ? 1 : 0;
}

}  // namespace kvx
