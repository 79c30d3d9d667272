// What `--salvage` tells the user: a line per entry that did not come back intact, the sums
// on the last line, and on request the whole report as JSON.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/archive_session.h"
#include "engine/salvage_report.h"

namespace kvx::cli {

// Names each damaged entry through the reporter, then prints "N of M entries intact; D
// damaged; B bytes lost" (unless quiet). False when anything was lost or damaged, the
// directory included.
bool SummariseSalvage(ArchiveSession& session, const SalvageReport& report);

// The report as JSON at `path`; false after the reason was reported.
bool WriteSalvageReport(ArchiveSession& session, const SalvageReport& report,
                        const std::string& path);

// The lost ranges as the report shows them: `lost` as [from, to) pairs of entry (or stream)
// offsets, `damage` with their archive offsets and cause.
void AddLosses(const std::vector<LostRange>& ranges, nlohmann::json& item);

// `document` written to `path`; false after the reason was reported.
bool WriteJsonReport(ArchiveSession& session, const nlohmann::json& document,
                     const std::string& path);

}  // namespace kvx::cli
