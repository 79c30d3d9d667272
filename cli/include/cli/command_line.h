// The command line of `kvx`: parses the arguments with CLI11 and runs the chosen command.
#pragma once

#include "cli/outcome.h"

namespace kvx::cli {

Outcome RunCommandLine(int argc, char** argv);

}  // namespace kvx::cli
