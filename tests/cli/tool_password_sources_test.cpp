// Passwords that never stand in the command line: an environment variable, the first line of
// a file or of standard input, an open descriptor (POSIX). Each source right, wrong, missing
// and empty, for every command that reads an archive and for pack; and the password is not in
// any process's command line while an extraction runs.
#include <gtest/gtest.h>

#include "cli/password_sources.h"
#include "tool_test_support.h"

#ifndef _WIN32
#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace kvx::test {
namespace {

constexpr char kPassword[] = "Quokka7Lantern";
constexpr uint32_t kSeed = 0x5EC2E7;

std::vector<TestEntry> Entries() {
  return {TestEntry{"docs\\a.txt", TextLikeBytes(kSeed, 3000)}, TestEntry{"b.bin", RandomBytes(kSeed + 1, 4000)}};
}

// Directory and entries enciphered with kPassword: nothing opens without it.
std::string PasswordArchive(const ScratchDir& dir, const std::string& name = "locked.kvx",
                            const std::vector<TestEntry>& entries = Entries()) {
  RawOptions options;
  options.layout = RawLayout::kExtended;
  options.located = true;
  options.blocks = true;
  options.encrypt_directory = true;
  options.encrypt_entries = true;
  options.key = kPassword;
  return WriteArchive(dir, name, entries, options);
}

enum class Expect { kOpens, kWrongPassword, kSourceFails };

struct SourceCase {
  std::string label;
  std::vector<std::string> options;  // "%DIR%" stands for the scratch folder
  ToolInput input;
  std::string file_content;  // written to %DIR%/pw when not empty or when file_written
  bool file_written = false;
  Expect expect = Expect::kOpens;
  std::string failure;  // the message of a failing source, "%DIR%" as above
};

void PrintTo(const SourceCase& c, std::ostream* os) { *os << c.label; }

std::string Expand(std::string text, const std::string& dir) {
  const std::string mark = "%DIR%";
  for (size_t at; (at = text.find(mark)) != std::string::npos;) text.replace(at, mark.size(), dir);
  return text;
}

ToolInput Environment(const std::string& value) { return ToolInput{{{"KVX_TEST_PW", value}}, "", false}; }
ToolInput StandardInput(const std::string& text) { return ToolInput{{}, text, false}; }
ToolInput ClosedInput() { return ToolInput{{}, "", true}; }

std::vector<SourceCase> Cases() {
  const std::vector<std::string> env = {"--password-env", "KVX_TEST_PW"};
  const std::vector<std::string> file = {"--password-file", "%DIR%" + std::string(1, kSep) + "pw"};
  const std::vector<std::string> input = {"--password-file", "-"};
  const std::string right = kPassword;
  std::vector<SourceCase> cases = {
      {"EnvRight", env, Environment(right)},
      {"EnvWrong", env, Environment("wrong"), "", false, Expect::kWrongPassword},
      {"EnvEmpty", env, Environment(""), "", false, Expect::kWrongPassword},
      {"EnvMissing", env, {}, "", false, Expect::kSourceFails,
       "the environment variable KVX_TEST_PW is not set"},
      {"FileRight", file, {}, right + "\nnext line\n", true},
      {"FileCrLf", file, {}, right + "\r\n", true},
      {"FileWithoutNewline", file, {}, right, true},
      {"FileWrong", file, {}, "wrong\n", true, Expect::kWrongPassword},
      {"FileEmpty", file, {}, "", true, Expect::kWrongPassword},
      {"FileMissing", file, {}, "", false, Expect::kSourceFails,
       "cannot read a password from %DIR%" + std::string(1, kSep) + "pw"},
      {"StdinRight", input, StandardInput(right + "\n")},
      {"StdinWithoutNewline", input, StandardInput(right)},
      {"StdinWrong", input, StandardInput("wrong\n"), "", false, Expect::kWrongPassword},
      {"StdinEmpty", input, StandardInput(""), "", false, Expect::kWrongPassword},
      {"StdinClosed", input, ClosedInput(), "", false, Expect::kSourceFails,
       "cannot read a password from standard input"},
#ifndef _WIN32
      {"FdRight", {"--password-fd", "0"}, StandardInput(right + "\n")},
      {"FdWrong", {"--password-fd", "0"}, StandardInput("wrong"), "", false, Expect::kWrongPassword},
      {"FdClosed", {"--password-fd", "0"}, ClosedInput(), "", false, Expect::kSourceFails,
       "cannot read a password from descriptor 0"},
#endif
  };
  return cases;
}

class PasswordSourceTest : public testing::TestWithParam<std::tuple<SourceCase, std::string>> {
 protected:
  // Runs `command` (list, test or extract) on the archive with the case's source.
  ToolResult Run(const SourceCase& c, const std::string& command, const std::string& archive) {
    if (c.file_written) {
      WriteWholeFile(dir_.Join("pw"), std::vector<uint8_t>(c.file_content.begin(), c.file_content.end()));
    }
    std::vector<std::string> args = {command, archive};
    if (command == "extract") args.insert(args.end(), {"-o", dir_.Join("out")});
    for (const std::string& option : c.options) args.push_back(Expand(option, dir_.path()));
    return RunKvx(args, dir_.path(), c.input);
  }
  ScratchDir dir_;
};

TEST_P(PasswordSourceTest, OpensOnlyWithTheRightPassword) {
  const auto& [c, command] = GetParam();
  const std::string archive = PasswordArchive(dir_);
  const ToolResult r = Run(c, command, archive);
  switch (c.expect) {
    case Expect::kOpens:
      EXPECT_EQ(r.status, 0) << r.err;
      if (command == "list") EXPECT_NE(r.out.find("b.bin"), std::string::npos) << r.out;
      if (command == "extract") {
        EXPECT_EQ(ReadWholeFile(dir_.Join("out") + kSep + "docs/a.txt"), Entries()[0].data);
        EXPECT_EQ(ReadWholeFile(dir_.Join("out") + kSep + "b.bin"), Entries()[1].data);
      }
      break;
    case Expect::kWrongPassword:
      EXPECT_EQ(r.status, 3);
      EXPECT_EQ(r.err, Message(archive + ": wrong password"));
      break;
    case Expect::kSourceFails:
      EXPECT_EQ(r.status, 4);
      EXPECT_EQ(r.err, Message(archive + ": " + Expand(c.failure, dir_.path())));
      break;
  }
  if (c.expect != Expect::kOpens) EXPECT_TRUE(ReadWholeFile(dir_.Join("out") + kSep + "b.bin").empty());
  EXPECT_EQ(r.err.find(kPassword), std::string::npos);
  EXPECT_EQ(r.out.find(kPassword), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Sources, PasswordSourceTest,
                         testing::Combine(testing::ValuesIn(Cases()), testing::Values("list", "test", "extract")),
                         [](const auto& info) {
                           return std::get<0>(info.param).label + "_" + std::get<1>(info.param);
                         });

TEST(ToolPasswordSources, OnlyOneSourceAtATime) {
  ScratchDir dir;
  const std::string archive = PasswordArchive(dir);
  const ToolResult r = RunKvx({"list", archive, "--password-env", "A", "--password-file", "-"}, dir.path());
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("excludes"), std::string::npos) << r.err;
}


#ifndef _WIN32
// A process's command line as the system shows it to any user; "" once the process is gone
// (a read of a vanishing process fails, which the streams of the library report by throwing).
std::string CommandLineOf(const std::string& pid) {
  std::string line;
  const int fd = open(("/proc/" + pid + "/cmdline").c_str(), O_RDONLY);
  if (fd < 0) return line;
  char buffer[4096];
  for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;) line.append(buffer, static_cast<size_t>(got));
  close(fd);
  return line;
}

std::vector<std::string> AllCommandLines() {
  std::vector<std::string> lines;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return lines;
  while (const dirent* item = readdir(proc)) {
    if (item->d_name[0] >= '0' && item->d_name[0] <= '9') lines.push_back(CommandLineOf(item->d_name));
  }
  closedir(proc);
  return lines;
}

// The extraction is watched from its start (the password comes through a pipe only once its
// command line was seen) to its end: no command line on the system holds the password.
TEST(ToolPasswordSources, PasswordNeverInAnyCommandLine) {
  constexpr int kFiles = 20;
  ScratchDir dir;
  std::vector<TestEntry> entries;
  for (int i = 0; i < kFiles; ++i) entries.push_back(TestEntry{"f" + std::to_string(i), RandomBytes(kSeed + i, 100000)});
  const std::string archive = PasswordArchive(dir, "big.kvx", entries);

  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  const std::vector<std::string> argv =
      KvxCommand({"-q", "extract", archive, "-o", dir.Join("out"), "--threads", "1", "--password-file", "-"});
  const pid_t child = fork();
  if (child == 0) {
    dup2(pipe_fds[0], 0);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  ASSERT_GT(child, 0);
  close(pipe_fds[0]);
  // Waits for the program itself (not the test's own copy before exec).
  int status = 0;
  while (CommandLineOf(std::to_string(child)).find("extract") == std::string::npos) {
    ASSERT_EQ(waitpid(child, &status, WNOHANG), 0) << "the tool did not start";
    usleep(1000);
  }
  const std::string line = std::string(kPassword) + "\n";
  ASSERT_EQ(write(pipe_fds[1], line.data(), line.size()), static_cast<ssize_t>(line.size()));
  close(pipe_fds[1]);
  // One scan at least while it runs: it waits for the pipe until the password is written.
  for (bool ended = false; !ended;) {
    ended = waitpid(child, &status, WNOHANG) == child;
    for (const std::string& command_line : AllCommandLines()) {
      EXPECT_EQ(command_line.find(kPassword), std::string::npos) << command_line;
    }
    usleep(1000);  // leaves the tool the processor between scans
  }
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  for (int i = 0; i < kFiles; ++i) {
    EXPECT_EQ(ReadWholeFile(dir.Join("out") + kSep + "f" + std::to_string(i)), entries[i].data);
  }
}
#endif

}  // namespace
}  // namespace kvx::test
