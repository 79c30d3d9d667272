// `kvx test`: every entry decoded and its CRC checked; nothing is written.
#include <cstdio>
#include <numeric>

#include "cli/commands.h"
#include "cli/entry_run.h"
#include "cli/salvage_summary.h"
#include "cli/scan_recovery.h"

namespace kvx::cli {

// Decodes every entry with extraction checks. Only a salvage test whose directory is unreadable
// falls back to scanning, and it passes no output directory, so the streams are counted but never
// written.
Outcome RunTest(const TestOptions& options) {
  ArchiveSession session(options.session);
  if (!session.Open(/*for_extraction=*/true)) {
    if (!options.salvage || !session.directory_unreadable()) return Outcome::kArchiveUnusable;
    return RecoverByScanning(session, ScanTarget{nullptr, ExistingFiles::kRefuse, options.report});
  }
  // Indices 0 to count-1, e.g. three entries give {0, 1, 2}.
  std::vector<int> every(static_cast<size_t>(session.archive().GetEntryCount()));
  std::iota(every.begin(), every.end(), 0);
  EntryRun run(&session);
  if (options.salvage) {
    SalvageReport report;
    const bool completed = run.Salvage(every, &report);
    // The report is written before the summary, and a failed write alone turns the outcome into
    // kEntryFailed.
    const bool reported = options.report.empty() || WriteSalvageReport(session, report, options.report);
    const bool intact = SummariseSalvage(session, report);
    return completed && reported && intact ? Outcome::kSuccess : Outcome::kEntryFailed;
  }
  bool completed = run.Run(every);
  int failures = session.reporter().entry_failures();
  // The partial line is printed only for a completed run with failures; intact is the entry count
  // minus the failures.
  if (!options.session.quiet && completed && failures > 0) {
    std::printf("%s: %zu of %zu entries intact; %d damaged\n", options.session.archive.c_str(),
                every.size() - static_cast<size_t>(failures), every.size(), failures);
  }
  if (!completed || failures > 0) return Outcome::kEntryFailed;
  if (!options.session.quiet) {
    std::printf("%s: %d entr%s OK\n", options.session.archive.c_str(), run.entries_done(),
                run.entries_done() == 1 ? "y" : "ies");
  }
  return Outcome::kSuccess;
}

}  // namespace kvx::cli
