// The engine's path helpers for building output paths and testing for existing files
// (OutputTree in output_file.h creates directories). Paths are 8-bit ANSI strings with backslash separators; every
// separator search steps over Shift_JIS double-byte characters, whose second byte may be 0x5C.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kvx {

// Index of the last occurrence of byte c in the NUL-terminated text, or -1. Searching for
// the NUL byte gives the index of the terminator.
int32_t FindLastChar(const char* text, char c);

// The components of a path, split at every byte of `separators` that is not the second half
// of a Shift_JIS character (when double_byte_aware). Empty components are kept.
std::vector<std::string> SplitPath(std::string_view path, std::string_view separators,
                                   bool double_byte_aware = true);

// directory + "\" + name; no separator after a directory ending in a backslash or a colon,
// and the name alone for an empty directory.
std::string JoinPath(const std::string& directory, const std::string& name);

// 1 when a directory search finds anything at the path (wildcards allowed); a path ending
// in a backslash is searched as its "*.*".
int PathExists(const std::string& path);

}  // namespace kvx
