/*
 * Joins output paths, takes parents and creates a directory with each missing ancestor;
 * MakeDirectories climbs through ParentPath recursively, so the levels are created from the top
 * down.
 */
#include "cli/output_tree.h"

#include "cli/name_codec.h"
#include "platform/file_system.h"

namespace kvx::cli {

namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// A path whose attributes cannot be read counts as not a directory, so MakeDirectories then tries
// to create it.
bool IsDirectory(const std::string& path) {
  uint32_t attributes = platform::GetAttributes(path);
  return attributes != platform::kInvalidAttributes && (attributes & platform::kAttributeDirectory);
}

}  // namespace

std::string JoinOutputPath(const std::string& directory, const std::vector<std::string>& components) {
  std::string path = directory;
  for (const std::string& component : components) {
    // A separator goes in only when the path does not already end in one: "out/" and "a" give
    // "out/a", and an empty directory gives a relative path.
    if (!path.empty() && !IsSeparator(path.back())) path.push_back(PathSeparator());
    path += component;
  }
  return path;
}

std::string ParentPath(const std::string& path) {
  size_t end = path.size();
  while (end > 0 && !IsSeparator(path[end - 1])) --end;
  while (end > 1 && IsSeparator(path[end - 1])) --end;
  return path.substr(0, end);
}

bool MakeDirectories(const std::string& path) {
  if (path.empty() || IsDirectory(path)) return true;
  std::string parent = ParentPath(path);
  // The parent != path check ends the recursion at a root such as "/", whose parent is itself.
  if (!parent.empty() && parent != path && !MakeDirectories(parent)) return false;
  // A racing creator counts as success, as long as a directory is there afterwards.
  return platform::CreateDirectory(path) || IsDirectory(path);
}

}  // namespace kvx::cli
