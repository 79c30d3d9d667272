// The plugin's own path routine: the directory of a destination path, an 8-bit string with
// the backslash as separator.
#pragma once

#include <string>

namespace kvx::plugin {

// The path up to and including its last backslash, found by a plain byte scan; empty when
// there is no backslash after the first character.
std::string PathDirectory(const std::string& path);

}  // namespace kvx::plugin
