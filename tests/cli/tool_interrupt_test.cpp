// Ctrl-C during `kvx extract` (Linux): the tool stops, says so, exits 1 and leaves no partial
// file behind; files finished before the signal stay.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "tool_test_support.h"

namespace kvx::test {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t kSeed = 0x1C7A1C7A;

// A file that the running extraction is writing into the staging directory, if any.
bool PartialFileExists(const std::string& out) {
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(out, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (it->path().string().find(".kvx-partial-") != std::string::npos && it->is_regular_file(error) &&
        it->file_size(error) > 0) {
      return true;
    }
  }
  return false;
}

TEST(ToolInterrupt, SigintLeavesNoPartialFile) {
#ifdef KVX_TOOL_EMULATOR
  // qemu-i386 (7.2) returns from a signal handler with a broken thread pointer, after which
  // joining any thread fails with EDEADLK: the emulator, not the tool, would abort.
  GTEST_SKIP() << "a 32-bit program under qemu-i386 cannot join its threads after a signal";
#endif
  ScratchDir dir;
  RawOptions options;
  options.solid = true;
  options.blocks = true;
  options.block_bytes = 4096;
  options.encrypt_entries = true;
  std::vector<TestEntry> entries = {TestEntry{"first.txt", {'1'}},
                                    TestEntry{"big.bin", RandomBytes(kSeed, 32u << 20)}};
  std::string archive = WriteArchive(dir, "big.kvx", entries, options);
  std::string out = dir.Join("out");
  std::string err = dir.Join("err");

  std::vector<std::string> command = KvxCommand({"extract", archive, "-o", out});
  std::vector<char*> argv;
  for (std::string& arg : command) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t child = fork();
  if (child == 0) {
    FILE* sink = freopen(err.c_str(), "w", stderr);
    (void)sink;
    execv(argv[0], argv.data());
    _exit(127);
  }
  ASSERT_GT(child, 0);
  // Wait (without a deadline of our own) until the big entry is being written, then press
  // Ctrl-C. Should the extraction finish first, there is nothing left to test.
  int status = 0;
  bool exited = false;
  while (!PartialFileExists(out)) {
    if (waitpid(child, &status, WNOHANG) == child) {
      exited = true;
      break;
    }
    usleep(1000);
  }
  if (exited) GTEST_SKIP() << "the extraction ended before it could be interrupted";
  kill(child, SIGINT);
  ASSERT_EQ(waitpid(child, &status, 0), child);
  std::vector<uint8_t> message = ReadWholeFile(err);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status) << ": "
                                 << std::string(message.begin(), message.end());
  if (WEXITSTATUS(status) == 0) GTEST_SKIP() << "the signal came after the last read";
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(std::string(message.begin(), message.end()),
            Message(archive + ": interrupted; the entry being written was removed"));
  EXPECT_EQ(TreeOf(out), std::vector<std::string>{"first.txt"});
}

}  // namespace
}  // namespace kvx::test
