// File-system helpers of `kvx extract` and `kvx pack` around the platform layer: output paths
// from name components and directory creation with parents.
#pragma once

#include <string>
#include <vector>

namespace kvx::cli {

// directory + separator + components joined by the separator; no doubled separator after a
// directory that already ends in one.
std::string JoinOutputPath(const std::string& directory, const std::vector<std::string>& components);

// Creates the directory and its missing parents; true when it is a directory afterwards.
bool MakeDirectories(const std::string& path);

// The directory part of a path ("" when it has none).
std::string ParentPath(const std::string& path);

}  // namespace kvx::cli
