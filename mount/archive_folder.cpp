/*
 * Finds archive files, either by walking a folder or from a list of paths, and turns them into an
 * ArchiveFolder: their absolute paths plus a MountTree with one entry per archive. Each entry's
 * components are the path parts it is shown under, and its record is a directory stamped with the
 * archive file's modification time. A file counts as an archive when its first four bytes carry
 * the known prefix and one of four kinds, or when it starts with "MZ" and an archive offset is
 * located in it. ArchivesBelow keeps the folder's layout; ArchivesSideBySide shows each path by
 * its file name, made unique.
 */
#include "mount/archive_folder.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>

#include "engine/container_format.h"
#include "engine/sfx_locator.h"
#include "platform/file_system.h"

namespace kvx::mount {

namespace {

namespace fs = std::filesystem;

constexpr int64_t kFileTimeTicksPerSecond = 10000000;
constexpr int64_t kFileTimeUnixEpoch = 116444736000000000;  // 1970-01-01 in FILETIME ticks

// The folder of an archive takes the time its file was last written.
DirectoryEntry FolderRecord(const std::string& path) {
  DirectoryEntry record;
  record.EntryAttributes = platform::kAttributeDirectory;
  struct stat st{};
  // When stat fails the record still marks a directory, and its time is left as it was.
  if (stat(path.c_str(), &st) != 0) return record;
  // FILETIME counts 100 ns ticks: a time 1 s and 500 ns after 1970 gives 10000000 + 5 +
  // kFileTimeUnixEpoch.
  const uint64_t ticks = static_cast<uint64_t>(static_cast<int64_t>(st.st_mtim.tv_sec) * kFileTimeTicksPerSecond +
                                               st.st_mtim.tv_nsec / 100 + kFileTimeUnixEpoch);
  record.EntryTime.low = static_cast<uint32_t>(ticks);
  record.EntryTime.high = static_cast<uint32_t>(ticks >> 32);
  return record;
}

ArchiveFolder FolderOf(std::vector<std::string> paths, std::vector<std::vector<std::string>> shown) {
  ArchiveFolder folder;
  // Absolute: the mount's process leaves the working directory when it goes to the background.
  for (std::string& path : paths) path = fs::absolute(path).lexically_normal().string();
  folder.paths = std::move(paths);
  folder.tree = std::make_unique<MountTree>(folder.paths.size(), [&](size_t i) {
    MountEntry entry;
    entry.index = static_cast<int>(i);
    // shown must hold one list per path, in the same order, since entry i reads shown[i].
    entry.components = shown[i];
    entry.stored = entry.display = folder.paths[i];
    entry.record = FolderRecord(folder.paths[i]);
    return entry;
  });
  return folder;
}

}  // namespace

bool IsArchiveFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  char head[4] = {};
  // Files shorter than four bytes are never taken as archives.
  if (!file.read(head, sizeof head)) return false;
  if (std::memcmp(head, container::kMagicPrefix, container::kMagicPrefixBytes) == 0) {
    const uint8_t kind = static_cast<uint8_t>(head[container::kMagicKindOffset]);
    if (kind == container::kKindClassic || kind == container::kKindClassicSolid ||
        kind == container::kKindExtended || kind == container::kKindLocator) {
      return true;
    }
  }
  // A head starting with "MZ" counts only when LocateArchiveOffset returns an offset above zero.
  return head[0] == 'M' && head[1] == 'Z' && LocateArchiveOffset(path) > 0;
}

ArchiveFolder ArchivesBelow(const std::string& folder) {
  std::vector<fs::path> found;
  std::error_code error;
  fs::recursive_directory_iterator walk(folder, fs::directory_options::skip_permission_denied, error);
  // An iteration error ends the walk, keeping what was found so far; folders that cannot be
  // entered for lack of permission are skipped.
  for (; !error && walk != fs::recursive_directory_iterator(); walk.increment(error)) {
    std::error_code type_error;
    // Symbolic links are left out even when they point at regular files, and a file whose type
    // cannot be read does not count as regular.
    if (walk->is_regular_file(type_error) && !walk->is_symlink(type_error) &&
        IsArchiveFile(walk->path().string())) {
      found.push_back(walk->path().lexically_relative(folder));
    }
  }
  // Sorting fixes the order of entries, and so each archive's index, whatever order the walk
  // visited them in.
  std::sort(found.begin(), found.end());
  std::vector<std::string> paths;
  std::vector<std::vector<std::string>> shown;
  for (const fs::path& relative : found) {
    paths.push_back((fs::path(folder) / relative).string());
    shown.emplace_back();
    // For a/b/x.kvx the shown components are "a", "b" and "x.kvx".
    for (const fs::path& part : relative) shown.back().push_back(part.string());
  }
  return FolderOf(std::move(paths), std::move(shown));
}

ArchiveFolder ArchivesSideBySide(const std::vector<std::string>& paths) {
  std::set<std::string> taken;
  std::vector<std::vector<std::string>> shown;
  for (const std::string& path : paths) {
    // "a.kvx/" names a.kvx too; a path that names no file ("/", "..") is shown as "archive".
    std::string name = fs::path(path).lexically_normal().filename().string();
    if (name.empty()) name = fs::path(path).lexically_normal().parent_path().filename().string();
    if (name.empty() || name == "." || name == "..") name = "archive";
    std::string unique = name;
    // Three paths all named x.kvx are shown as "x.kvx", "x.kvx (2)" and "x.kvx (3)".
    for (int n = 2; !taken.insert(unique).second; ++n) unique = name + " (" + std::to_string(n) + ")";
    shown.push_back({unique});
  }
  return FolderOf(paths, std::move(shown));
}

}  // namespace kvx::mount
