// `kvx mount`: an opened archive served read-only as a folder through FUSE, until it is
// unmounted. The tool opens the archive, settles the password and decides the names first,
// so every failure up to the mount itself is reported before the process goes to the
// background. A mount of many archives shows each as a folder and opens it on first use.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "mount/archive_shelf.h"
#include "mount/mount_tree.h"

namespace kvx::mount {

struct MountOptions {
  std::string mountpoint;
  std::string label;      // the archive as the user named it: the mount's source name
  bool foreground = false;
  int64_t uid = -1;       // owner shown for everything; -1: the user who mounts
  int64_t gid = -1;
  uint32_t umask = 022;   // taken from the permission bits shown
  bool debug = false;     // FUSE's own request log (implies foreground)
};

enum class MountResult {
  kUnmounted,     // served until unmounted or interrupted
  kMountFailed,   // the mount point could not be mounted on (the reason is reported)
};

// Mounts, goes to the background unless foreground, serves requests on FUSE's multi-threaded
// loop and returns once unmounted. `report` takes one-line messages for stderr: why the
// mount failed, and each entry whose data turned out damaged.
MountResult ServeArchive(std::unique_ptr<OpenedArchive> archive, const MountOptions& options,
                         const std::function<void(const std::string&)>& report);

// The same for many archives: `folders` shows archive i of the shelf as the folder of its
// entry i. An archive that cannot be opened fails the reads of its folder with EIO.
MountResult ServeArchives(const MountTree& folders, ArchiveShelf& shelf, const MountOptions& options,
                          const std::function<void(const std::string&)>& report);

// Unmounts a mount made by ServeArchive (through fusermount3); false after reporting why not.
bool Unmount(const std::string& mountpoint, const std::function<void(const std::string&)>& report);

}  // namespace kvx::mount
