// Linux backend of the tool's terminal services.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/terminal.h"

namespace kvx::platform {

namespace {

// The only writer is OnInterrupt, and volatile sig_atomic_t is what a signal handler may write.
volatile sig_atomic_t interrupted = 0;

void OnInterrupt(int) { interrupted = 1; }

int Descriptor(StandardStream stream) {
  switch (stream) {
    case StandardStream::kInput: return STDIN_FILENO;
    case StandardStream::kOutput: return STDOUT_FILENO;
    case StandardStream::kError: return STDERR_FILENO;
  }
  return -1;
}

}  // namespace

bool IsTerminal(StandardStream stream) { return isatty(Descriptor(stream)) == 1; }

void PrepareConsole() {}

std::optional<std::string> ReadSecretLine(const std::string& prompt) {
  if (!IsTerminal(StandardStream::kInput)) return std::nullopt;
  int in = STDIN_FILENO;
  termios saved;
  if (tcgetattr(in, &saved) != 0) return std::nullopt;
  termios quiet = saved;
  // Typed characters are not echoed, but ECHONL still echoes the closing newline so the cursor
  // leaves the prompt line.
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  quiet.c_lflag |= ECHONL;
  std::fputs(prompt.c_str(), stderr);
  std::fflush(stderr);
  // TCSAFLUSH drops any input typed before echo went off.
  if (tcsetattr(in, TCSAFLUSH, &quiet) != 0) return std::nullopt;
  std::string line;
  bool ok = false;
  for (;;) {
    char c;
    ssize_t got = read(in, &c, 1);
    // A signal cuts a blocked read short with EINTR, and the read resumes unless the signal was an
    // interrupt, which ends it with nothing.
    if (got < 0 && errno == EINTR && !interrupted) continue;
    if (got != 1) break;
    if (c == '\n') {
      ok = true;
      break;
    }
    line.push_back(c);
  }
  tcsetattr(in, TCSAFLUSH, &saved);
  if (!ok) return std::nullopt;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

void InstallInterruptHandler() {
  // Without SA_RESTART, a read blocked in ReadSecretLine returns EINTR when one of these signals
  // arrives.
  struct sigaction action = {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGHUP, &action, nullptr);
}

bool InterruptRequested() { return interrupted != 0; }

int ErrorTerminalWidth() {
  winsize size = {};
  // A zero width means the terminal reported none, so that case also falls back to 80.
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

}  // namespace kvx::platform
