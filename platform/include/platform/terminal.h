// The few terminal and process services the tool needs: is a stream a terminal, read a
// password without echo, learn about Ctrl-C. One backend per OS (terminal_posix.cpp,
// terminal_win32.cpp), chosen in platform/CMakeLists.txt.
#pragma once

#include <optional>
#include <string>

namespace kvx::platform {

enum class StandardStream { kInput, kOutput, kError };

bool IsTerminal(StandardStream stream);

// Prepares the standard streams for UTF-8 text (the Windows console) and binary-exact output.
void PrepareConsole();

// Writes the prompt to the terminal and reads one line with echo turned off; nothing when the
// input is not a terminal or the read fails.
std::optional<std::string> ReadSecretLine(const std::string& prompt);

// After this, Ctrl-C (SIGINT, SIGTERM, the console's break events) only sets a flag that
// InterruptRequested reports; the running work stops itself at its next progress report.
void InstallInterruptHandler();
bool InterruptRequested();

// Columns of the terminal behind stderr, or 80 when unknown.
int ErrorTerminalWidth();

}  // namespace kvx::platform
