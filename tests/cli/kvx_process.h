// Runs the built kvx program as a child process, as a user or a script would, and captures
// its exit status and both output streams. Standard input is empty (not a terminal) unless
// the caller gives one.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace kvx::test {

struct ToolResult {
  int status = -1;
  std::string out;
  std::string err;
  long peak_memory_kib = -1;  // the child's peak resident memory where the system tells it
};

// The built program, in the form this platform starts it.
std::string KvxToolPath();

// The command line that runs the built program with these arguments: the program first, or
// the emulator that runs it where the kernel cannot (the 32-bit Linux build, under qemu).
std::vector<std::string> KvxCommand(const std::vector<std::string>& args);

// Runs kvx with the arguments in the working directory `cwd`.
ToolResult RunKvx(const std::vector<std::string>& args, const std::string& cwd);

// What the child gets besides its arguments.
struct ToolInput {
  std::vector<std::pair<std::string, std::string>> environment;  // variables set for it
  std::string standard_input;                                     // its whole standard input
  bool input_closed = false;  // no standard input at all (POSIX: descriptor 0 closed)
};
ToolResult RunKvx(const std::vector<std::string>& args, const std::string& cwd, const ToolInput& input);

}  // namespace kvx::test
