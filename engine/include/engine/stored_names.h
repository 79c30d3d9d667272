// Stored names come from the archive, so they must not decide where files land outside the
// output directory. These helpers pick the part of a stored name that extraction uses and
// refuse the names that could leave the output directory.
#pragma once

#include <string>

namespace kvx {

// The part of the stored name that is joined to the output directory: the whole name when
// paths are kept, else the part after its last backslash (Shift_JIS aware).
std::string UsedPartOfName(const std::string& stored_name, int keep_paths);

// False for a name that is absolute (begins with \ or /, which covers \\?\, \\.\ and UNC
// prefixes), holds a colon anywhere (drive prefixes, alternate data streams) or a NUL byte,
// or has a component made only of dots and spaces (empty, ".", "..", and the forms Windows
// trims to them). Both \ and / separate components.
bool IsSafeRelativeName(const std::string& name);

}  // namespace kvx
