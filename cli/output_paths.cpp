/*
 * Joins an output directory with name components and takes the parent of a path, treating both '/'
 * and '\\' as separators whichever one the host writes.
 */
#include "cli/output_paths.h"

#include "cli/name_codec.h"

namespace kvx::cli {

namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

}  // namespace

std::string JoinOutputPath(const std::string& directory, const std::vector<std::string>& components) {
  std::string path = directory;
  for (const std::string& component : components) {
    if (!path.empty() && !IsSeparator(path.back())) path.push_back(PathSeparator());
    path += component;
  }
  return path;
}

// Drops the last component and then the separators before it, keeping one leading separator: "a/b"
// gives "a", "/a" gives "/", and "a" gives an empty string.
std::string ParentPath(const std::string& path) {
  size_t end = path.size();
  while (end > 0 && !IsSeparator(path[end - 1])) --end;
  while (end > 1 && IsSeparator(path[end - 1])) --end;
  return path.substr(0, end);
}

}  // namespace kvx::cli
