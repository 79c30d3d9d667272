/*
 * Starts the built kvx tool as a child process and collects its exit status, standard output and
 * standard error. RunKvx writes the requested standard input to a file in a fresh scratch
 * directory, hands Run the command from KvxCommand with that file and two output files, and reads
 * the outputs back once the child has exited. Run has a Windows form on CreateProcessW with
 * inheritable handles and a POSIX form on fork, execv and wait4; both block until the child ends.
 * ToolInput's variables reach only the child: POSIX sets them after fork, Windows sets them here
 * around the start and restores them.
 */
#include "kvx_process.h"

#include <optional>
#include <string>

#include "platform/host_text.h"
#include "support/scratch_dir.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace kvx::test {

// The path comes from the KVX_TOOL_PATH macro given at build time.
std::string KvxToolPath() { return HostPath(KVX_TOOL_PATH); }

std::vector<std::string> KvxCommand(const std::vector<std::string>& args) {
  std::vector<std::string> argv;
#ifdef KVX_TOOL_EMULATOR
  // With an emulator the tool's path becomes its first argument; on POSIX execv starts argv[0]
  // without a PATH search, so this must be a full path.
  argv.push_back(KVX_TOOL_EMULATOR);
#endif
  argv.push_back(KvxToolPath());
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

namespace {

std::string AsText(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

#ifdef _WIN32
// Quoting of one argument as the C runtime's command-line parser undoes it.
std::string Quote(const std::string& arg) {
  std::string out = "\"";
  size_t backslashes = 0;
  for (char c : arg) {
    // Backslashes are only counted here, because how many to write depends on what follows them.
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // Before a quote each pending backslash is doubled and one more escapes the quote: for a\"b
      // the one backslash becomes three, then the quote.
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out.push_back(c);
  }
  out.append(backslashes * 2, '\\');
  return out + "\"";
}

int Run(const std::vector<std::string>& argv, const std::string& cwd, const std::string& in_path,
        const std::string& out, const std::string& err, const ToolInput& input,
        long* /*peak_memory_kib*/) {
  std::string command_line;
  for (const std::string& arg : argv) {
    if (!command_line.empty()) command_line += ' ';
    command_line += Quote(arg);
  }
  // These handles are inheritable, and CreateProcessW below passes TRUE for inheritance, which is
  // how the files become the child's standard streams.
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE in = input.input_closed
                  ? INVALID_HANDLE_VALUE
                  : CreateFileA(in_path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                &inherit, OPEN_EXISTING, 0, nullptr);
  // The child inherits this process's environment as it stands when it starts.
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
  // Each variable is set in this process only for the start, its old value kept; a length of zero
  // is taken as unset.
  for (const auto& [name, value] : input.environment) {
    char old[4096];
    const DWORD length = GetEnvironmentVariableA(name.c_str(), old, sizeof old);
    saved.emplace_back(name, length == 0 ? std::nullopt : std::optional<std::string>(old));
    SetEnvironmentVariableA(name.c_str(), value.c_str());
  }
  HANDLE out_file = CreateFileA(out.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                                CREATE_ALWAYS, 0, nullptr);
  HANDLE err_file = CreateFileA(err.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                                CREATE_ALWAYS, 0, nullptr);
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = out_file;
  startup.hStdError = err_file;
  PROCESS_INFORMATION process = {};
  // Stays at -1 when the process cannot start, so that failure returns -1; the peak-memory pointer
  // is never written here, leaving ToolResult's -1.
  DWORD status = static_cast<DWORD>(-1);
  // Arguments are UTF-8 text, as on Linux; the tool takes them in UTF-16 whatever this
  // program's code page. The working directory is a path of this program's.
  std::u16string wide_line = platform::Utf8ToUtf16(command_line);
  const std::u16string wide_cwd = platform::NarrowToUtf16(cwd);
  if (CreateProcessW(nullptr, reinterpret_cast<wchar_t*>(wide_line.data()), nullptr, nullptr, TRUE,
                     0, nullptr, reinterpret_cast<const wchar_t*>(wide_cwd.c_str()), &startup,
                     &process)) {
    // Waits with no time limit; the handles are closed only after the child has exited.
    WaitForSingleObject(process.hProcess, INFINITE);
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
  }
  // Restoring with a null value removes a variable that was unset before.
  for (const auto& [name, value] : saved) SetEnvironmentVariableA(name.c_str(), value ? value->c_str() : nullptr);
  if (in != INVALID_HANDLE_VALUE) CloseHandle(in);
  CloseHandle(out_file);
  CloseHandle(err_file);
  return static_cast<int>(status);
}
#else
int Run(const std::vector<std::string>& argv, const std::string& cwd, const std::string& in_path,
        const std::string& out, const std::string& err, const ToolInput& input,
        long* peak_memory_kib) {
  pid_t child = fork();
  if (child == 0) {
    // All opening happens in the child after fork; exit status 127 reports a failure here, in
    // chdir or in execv.
    int in = open(in_path.c_str(), O_RDONLY);
    int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out_fd < 0 || err_fd < 0 || chdir(cwd.c_str()) != 0) _exit(127);
    dup2(in, 0);
    dup2(out_fd, 1);
    dup2(err_fd, 2);
    // Input is opened and duplicated even when input_closed, then descriptor 0 is closed, so the
    // child starts with no standard input at all.
    if (input.input_closed) close(0);
    for (const auto& [name, value] : input.environment) setenv(name.c_str(), value.c_str(), 1);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  struct rusage usage = {};
  // A failed fork or wait gives -1; wait4 also fills in the child's resource usage, whose
  // ru_maxrss gives the peak resident memory.
  if (child < 0 || wait4(child, &status, 0, &usage) != child) return -1;
  *peak_memory_kib = usage.ru_maxrss;
  // A child killed by a signal reports 128 plus the signal number, as shells do: SIGKILL (9) gives
  // 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
#endif

}  // namespace

ToolResult RunKvx(const std::vector<std::string>& args, const std::string& cwd) {
  return RunKvx(args, cwd, ToolInput());
}

ToolResult RunKvx(const std::vector<std::string>& args, const std::string& cwd, const ToolInput& input) {
  ScratchDir capture;
  // Standard input always comes from a file, empty by default, so the child never reads a
  // terminal.
  WriteWholeFile(capture.Join("in"), std::vector<uint8_t>(input.standard_input.begin(), input.standard_input.end()));
  ToolResult result;
  // Both outputs go to files read only after the child has exited, so no pipe can fill up while
  // this process waits.
  result.status = Run(KvxCommand(args), cwd, capture.Join("in"), capture.Join("out"), capture.Join("err"), input,
                      &result.peak_memory_kib);
  result.out = AsText(ReadWholeFile(capture.Join("out")));
  result.err = AsText(ReadWholeFile(capture.Join("err")));
  return result;
}

}  // namespace kvx::test
