// `kvx pack` in a build made without the suffix sorter the archive writer needs: the command
// line refuses the command before it gets here.
#include "cli/commands.h"

namespace kvx::cli {

bool PackAvailable() { return false; }

Outcome RunPack(const PackOptions&) { return Outcome::kUsageError; }

}  // namespace kvx::cli
