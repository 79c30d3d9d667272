// kvx: the command-line tool. The exit status is decided here and only here.
#include "cli/command_line.h"
#include "cli/reporter.h"
#include "platform/terminal.h"

#include <exception>
#include <string>

namespace {

int ExitStatus(kvx::cli::Outcome outcome) {
  switch (outcome) {
    case kvx::cli::Outcome::kSuccess: return 0;
    case kvx::cli::Outcome::kEntryFailed: return 1;
    case kvx::cli::Outcome::kUsageError: return 2;
    case kvx::cli::Outcome::kArchiveUnusable: return 3;
    case kvx::cli::Outcome::kPasswordRefused: return 4;
    case kvx::cli::Outcome::kMountFailed: return 5;
  }
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  kvx::platform::PrepareConsole();
  try {
    return ExitStatus(kvx::cli::RunCommandLine(argc, argv));
  } catch (const std::exception& e) {
    // A failure nothing below anticipated (out of memory, an engine exception that escaped).
    kvx::cli::PrintToolMessage(std::string("internal error: ") + e.what());
    return ExitStatus(kvx::cli::Outcome::kEntryFailed);
  } catch (...) {
    kvx::cli::PrintToolMessage("internal error");
    return ExitStatus(kvx::cli::Outcome::kEntryFailed);
  }
}
