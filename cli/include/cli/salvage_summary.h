// What `--salvage` tells the user: a line per entry that did not come back intact, the sums
// on the last line, and on request the whole report as JSON.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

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

// One lost range as the report shows it: entry (or stream) offsets, archive offsets, cause.
nlohmann::json DamageJson(const LostRange& range);

// `document` written to `path`; false after the reason was reported.
bool WriteJsonReport(ArchiveSession& session, const nlohmann::json& document,
                     const std::string& path);

}  // namespace kvx::cli
