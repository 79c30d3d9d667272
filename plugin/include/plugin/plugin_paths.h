// The plugin's own path routines: destination directory, archive extension and existence
// test. Paths are 8-bit strings with the backslash as separator. PathExtension steps over
// Shift_JIS double-byte characters, so a backslash or dot that is the second byte of such a
// character is not taken for a separator.
#pragma once

#include <string>

namespace kvx::plugin {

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

}  // namespace kvx::plugin
