// Output paths of `kvx extract` from name components (io's OutputTree creates the
// directories).
#pragma once

#include <string>
#include <vector>

namespace kvx::cli {

// directory + separator + components joined by the separator; no doubled separator after a
// directory that already ends in one.
std::string JoinOutputPath(const std::string& directory, const std::vector<std::string>& components);

// The directory part of a path ("" when it has none).
std::string ParentPath(const std::string& path);

}  // namespace kvx::cli
