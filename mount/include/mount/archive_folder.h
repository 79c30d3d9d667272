// What a mount of many archives shows: each archive as a folder named after its file. Given
// archive files are shown side by side, a name given twice getting " (2)", " (3)" and so on;
// the archives found below a folder keep the subfolders they are in.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "mount/mount_tree.h"

namespace kvx::mount {

struct ArchiveFolder {
  std::vector<std::string> paths;  // the archive files, by archive number
  // The archives and the subfolders they are in; archive i is the folder of entry i.
  std::unique_ptr<MountTree> tree;
};

// True when the file is a KVX archive by its first bytes, or an executable (starting "MZ")
// in which the engine's locator finds an archive. Reads only the head of the file.
bool IsArchiveFile(const std::string& path);

// Every archive below `folder`, by content, in the order of their relative paths. Unreadable
// subfolders and files are passed over; symbolic links are not followed.
ArchiveFolder ArchivesBelow(const std::string& folder);

// The archive files as given.
ArchiveFolder ArchivesSideBySide(const std::vector<std::string>& paths);

}  // namespace kvx::mount
