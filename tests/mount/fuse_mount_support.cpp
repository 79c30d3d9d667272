/*
 * Gives the end-to-end mount tests their checks on the live system: the FUSE device and helper,
 * /proc/self/mounts, and each process's /proc command line. It also drives the kvx tool as a child
 * process. MountScratch creates the mount point on construction; its destructor unmounts anything
 * still mounted and waits until no server process remains. MountInForeground forks and execs the
 * tool with standard error sent to a file, then polls with WaitFor until the mount shows.
 * InterruptMount then sends SIGINT and reaps that child.
 */
#include "fuse_mount_support.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "kvx_process.h"

namespace kvx::test {

namespace fs = std::filesystem;

std::string FuseMissing() {
  if (access("/dev/fuse", R_OK | W_OK) != 0) return "/dev/fuse is missing or not usable";
  // Only these three directories are searched for fusermount3; PATH is not used.
  for (const char* dir : {"/bin/", "/usr/bin/", "/usr/local/bin/"}) {
    if (access((std::string(dir) + "fusermount3").c_str(), X_OK) == 0) return "";
  }
  return "fusermount3 is missing (Debian package fuse3)";
}

bool IsMounted(const std::string& path) {
  std::ifstream mounts("/proc/self/mounts");
  std::string device, point, rest;
  // Each mounts line is read as device, mount point, then the rest of the line. The mount point is
  // compared to `path` exactly.
  while (mounts >> device >> point && std::getline(mounts, rest)) {
    if (point == path) return true;
  }
  return false;
}

int ServersOf(const std::string& mountpoint) {
  int count = 0;
  // Every /proc entry is scanned, numeric or not. Reading a cmdline can throw when its process
  // ends mid-scan.
  for (const auto& process : fs::directory_iterator("/proc")) {
    std::string cmdline;
    try {
      std::ifstream file(process.path() / "cmdline", std::ios::binary);
      cmdline.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    } catch (const std::exception&) {
      continue;  // the process ended while being read
    }
    // The arguments in cmdline are separated by NUL bytes. Turning them into spaces lets " " +
    // mountpoint match it as an argument that follows another one.
    std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
    if (cmdline.find(KvxToolPath()) != std::string::npos && cmdline.find(" " + mountpoint) != std::string::npos) {
      ++count;
    }
  }
  return count;
}

MountScratch::MountScratch() { fs::create_directory(mountpoint()); }

MountScratch::~MountScratch() {
  if (IsMounted(mountpoint())) RunKvx({"unmount", mountpoint()}, dir_.path());
  // The result of WaitFor is ignored here. The wait is bounded to 500 polls of 10 ms plus one last
  // check, about five seconds.
  WaitFor([&] { return ServersOf(mountpoint()) == 0; });
}

std::map<std::string, Bytes> FilesOf(const std::string& root) {
  std::map<std::string, Bytes> files;
  for (const std::string& name : TreeOf(root)) {
    const std::string path = root + "/" + name;
    if (fs::is_regular_file(path)) files[name] = ReadWholeFile(path);
  }
  return files;
}

void Unmount(const MountScratch& scratch) {
  const ToolResult unmount = RunKvx({"unmount", scratch.mountpoint()}, scratch.path());
  EXPECT_EQ(unmount.status, 0) << unmount.err;
  EXPECT_FALSE(IsMounted(scratch.mountpoint()));
  EXPECT_TRUE(WaitFor([&] { return ServersOf(scratch.mountpoint()) == 0; }))
      << "the mount's process still runs after unmount";
}

pid_t MountInForeground(const MountScratch& scratch, const std::vector<std::string>& sources,
                        const std::string& errors) {
  std::vector<std::string> args = {"mount", "-f"};
  args.insert(args.end(), sources.begin(), sources.end());
  args.push_back(scratch.mountpoint());
  const std::vector<std::string> command = KvxCommand(args);
  const pid_t child = fork();
  if (child == 0) {
    const int fd = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // 126 marks a failure to redirect standard error, and 127 below marks a failed exec. The
    // parent does not inspect either code; it only times out waiting for the mount.
    if (fd < 0 || dup2(fd, STDERR_FILENO) < 0) _exit(126);
    std::vector<char*> argv;
    for (const std::string& arg : command) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    // execv does no PATH search, so command[0] must be a path usable as it is.
    execv(argv[0], argv.data());
    _exit(127);
  }
  // The result is -1 when fork failed or the mount did not appear within about five seconds.
  if (child < 0 || !WaitFor([&] { return IsMounted(scratch.mountpoint()); })) return -1;
  return child;
}

int InterruptMount(pid_t child) {
  kill(child, SIGINT);
  int status = 0;
  // A child that was killed by a signal, or whose wait failed, gives -1 rather than an exit
  // status.
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace kvx::test
