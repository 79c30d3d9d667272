// The plugin's own path routines: destination directory, archive extension, existence test and
// removal of a directory tree. Paths are 8-bit strings with the backslash as separator.
// LastCharIndex and PathExtension step over Shift_JIS double-byte characters, so a backslash or
// dot that is the second byte of such a character is not taken for a separator.
#pragma once

#include <string>

namespace kvx::plugin {

bool IsLeadByte(unsigned char b);   // 0x81..0x9F or 0xE0..0xF5
bool IsTrailByte(unsigned char b);  // 0x40..0x7E or 0x80..0xFC

// Index of the last occurrence of c in s, or -1.
int LastCharIndex(const std::string& s, char c);
// Extension of the last path component without the dot; empty when it has none.
std::string PathExtension(const std::string& path);
// The path up to and including its last backslash, found by a plain byte scan; empty when
// there is no backslash after the first character.
std::string PathDirectory(const std::string& path);
// The path to search for. UNC and drive paths are complete; any other path is left to the
// system, which resolves it against the current directory.
std::string AbsolutePath(const std::string& path);
// True when a directory search finds something at the path (a file or a directory).
bool FileExists(const std::string& path);
// Removes the directory and everything in it, depth first, read-only entries included; returns
// the number of removals tried, the directory itself included, or 0 when it cannot be listed.
int RemoveTree(const std::string& directory);

}  // namespace kvx::plugin
