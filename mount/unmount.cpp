// `kvx unmount`: FUSE's own helper unmounts without root rights; the serving process then
// leaves its loop and ends.
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>

#include "mount/archive_mount.h"

extern char** environ;

namespace kvx::mount {

bool Unmount(const std::string& mountpoint, const std::function<void(const std::string&)>& report) {
  std::string program = "fusermount3", flag = "-u", target = mountpoint;
  char* argv[] = {program.data(), flag.data(), target.data(), nullptr};
  pid_t child = 0;
  if (int error = posix_spawnp(&child, argv[0], nullptr, nullptr, argv, environ); error != 0) {
    report("cannot run fusermount3: " + std::string(std::strerror(error)));
    return false;
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
  report("cannot unmount " + mountpoint);
  return false;
}

}  // namespace kvx::mount
