// What the end-to-end mount tests share: whether FUSE works here, a scratch directory with a
// mount point that is unmounted whatever happens, and mounts in the background or in the
// foreground with standard error kept in a file.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tool_test_support.h"

namespace kvx::test {

// Why FUSE mounts cannot run here, or "" when they can.
std::string FuseMissing();

#define SKIP_WITHOUT_FUSE()                                              \
  if (std::string why = FuseMissing(); !why.empty()) GTEST_SKIP() << why

bool IsMounted(const std::string& path);

// Processes whose command line names the mount point: the mount's server, while it runs.
int ServersOf(const std::string& mountpoint);

template <typename Condition>
bool WaitFor(Condition condition) {
  for (int i = 0; i < 500; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

// A scratch directory with an empty mount point in it; unmounts whatever is left mounted.
class MountScratch {
 public:
  MountScratch();
  ~MountScratch();
  std::string mountpoint() const { return dir_.Join("mnt"); }
  std::string Join(const std::string& name) const { return dir_.Join(name); }
  const std::string& path() const { return dir_.path(); }

 private:
  ScratchDir dir_;
};

// Every file below root with its bytes, by relative path.
std::map<std::string, Bytes> FilesOf(const std::string& root);

// Unmounts through `kvx unmount`, expecting the server to end.
void Unmount(const MountScratch& scratch);

// Starts `kvx mount -f SOURCES... MOUNTPOINT` (sources: archives, a folder, options) as a
// child whose standard error goes to the file `errors`, and waits until the mount is there;
// the child's id, or -1.
pid_t MountInForeground(const MountScratch& scratch, const std::vector<std::string>& sources,
                        const std::string& errors);

// Ends a foreground mount as Ctrl-C does; its exit status (-1 when it did not exit).
int InterruptMount(pid_t child);

}  // namespace kvx::test
