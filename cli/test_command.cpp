// `kvx test`: every entry decoded and its CRC checked; nothing is written.
#include <cstdio>
#include <numeric>

#include "cli/commands.h"
#include "cli/entry_run.h"

namespace kvx::cli {

Outcome RunTest(const TestOptions& options) {
  ArchiveSession session(options.session);
  if (!session.Open(/*for_extraction=*/true)) return Outcome::kArchiveUnusable;
  std::vector<int> every(static_cast<size_t>(session.handle().GetEntryCount()));
  std::iota(every.begin(), every.end(), 0);
  EntryRun run(&session);
  bool completed = run.Run(every);
  int failures = session.reporter().entry_failures();
  if (!completed || failures > 0) return Outcome::kEntryFailed;
  if (!options.session.quiet) {
    std::printf("%s: %d entr%s OK\n", options.session.archive.c_str(), run.entries_done(),
                run.entries_done() == 1 ? "y" : "ies");
  }
  return Outcome::kSuccess;
}

}  // namespace kvx::cli
