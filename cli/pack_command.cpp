#include "cli/commands.h"

namespace kvx::cli {

bool PackAvailable() { return false; }

Outcome RunPack(const PackOptions&) { return Outcome::kUsageError; }

}  // namespace kvx::cli
