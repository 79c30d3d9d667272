// Windows backend of the tool's terminal services.
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "platform/terminal.h"

namespace kvx::platform {

namespace {

volatile LONG interrupted = 0;

BOOL WINAPI OnConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
      InterlockedExchange(&interrupted, 1);
      return TRUE;
    default:
      return FALSE;
  }
}

DWORD HandleId(StandardStream stream) {
  switch (stream) {
    case StandardStream::kInput: return STD_INPUT_HANDLE;
    case StandardStream::kOutput: return STD_OUTPUT_HANDLE;
    case StandardStream::kError: return STD_ERROR_HANDLE;
  }
  return STD_ERROR_HANDLE;
}

}  // namespace

bool IsTerminal(StandardStream stream) {
  DWORD mode;
  return GetConsoleMode(GetStdHandle(HandleId(stream)), &mode) != 0;
}

void PrepareConsole() {
  // Names are printed as UTF-8; the console shows them right only in that code page.
  if (IsTerminal(StandardStream::kOutput) || IsTerminal(StandardStream::kError)) {
    SetConsoleOutputCP(CP_UTF8);
  }
  // The same bytes on every platform: lines end in LF, also when redirected to a file.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  // Unbuffered, the runtime hands a console one byte at a time, and each byte of a UTF-8
  // sequence shows as a replacement character; a buffer hands over whole texts. The tool
  // flushes standard error after each message and progress line.
  for (StandardStream stream : {StandardStream::kOutput, StandardStream::kError}) {
    if (IsTerminal(stream)) {
      std::setvbuf(stream == StandardStream::kOutput ? stdout : stderr, nullptr, _IOFBF, 1 << 16);
    }
  }
}

std::optional<std::string> ReadSecretLine(const std::string& prompt) {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  DWORD saved;
  if (!GetConsoleMode(in, &saved)) return std::nullopt;
  std::fputs(prompt.c_str(), stderr);
  std::fflush(stderr);
  SetConsoleMode(in, saved & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
  std::string line;
  bool ok = false;
  for (;;) {
    char c;
    DWORD got = 0;
    if (!ReadFile(in, &c, 1, &got, nullptr) || got != 1) break;
    if (c == '\n') {
      ok = true;
      break;
    }
    line.push_back(c);
  }
  SetConsoleMode(in, saved);
  std::fputs("\n", stderr);
  if (!ok) return std::nullopt;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

void InstallInterruptHandler() { SetConsoleCtrlHandler(OnConsoleEvent, TRUE); }

bool InterruptRequested() { return InterlockedCompareExchange(&interrupted, 0, 0) != 0; }

int ErrorTerminalWidth() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) {
    return info.srWindow.Right - info.srWindow.Left + 1;
  }
  return 80;
}

}  // namespace kvx::platform
