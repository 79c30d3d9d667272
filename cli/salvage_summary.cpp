/*
 * Turns a salvage report into what the user sees. SummariseSalvage sends one failure line per
 * entry that is not intact to the reporter and prints a summary line. WriteSalvageReport writes
 * the same results as a JSON file instead. Both skip directory entries. AddLosses and
 * WriteJsonReport are also used by the scan-recovery report, which builds its own document around
 * them.
 */
#include "cli/salvage_summary.h"

#include <algorithm>
#include <cstdio>
#include <fstream>

#include "engine/failure_text.h"
#include "engine/qov_kvx_archive.h"
#include "platform/file_system.h"

namespace kvx::cli {

namespace {

// The name as extracted, with '/' between its components.
std::string ReportName(ArchiveSession& session, int index) {
  std::string name = session.names().Display(session.archive().GetEntryName(index));
  // Only the JSON report uses this slash form; the failure lines in SummariseSalvage show the
  // display name unchanged.
  std::replace(name.begin(), name.end(), '\\', '/');
  return name;
}

// Directories carry no data: extract creates them without the walk, test walks them too.
// Neither counts them.
bool IsDirectory(ArchiveSession& session, const SalvagedEntry& entry) {
  return (session.archive().GetEntryAttributes(entry.index) & platform::kAttributeDirectory) != 0;
}

// Joins a count and a noun: (1, "byte", "bytes") gives "1 byte", and both 0 and 2 take the plural.
std::string Plural(uint64_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace

// Succeeds only when every non-directory entry is kOk and the session's directory is not damaged.
// An empty report counts as intact unless the directory is damaged.
bool SummariseSalvage(ArchiveSession& session, const SalvageReport& report) {
  uint64_t intact = 0, damaged = 0, lost = 0;
  for (const SalvagedEntry& entry : report.entries) {
    if (IsDirectory(session, entry)) continue;
    if (entry.status == SalvageStatus::kOk) {
      ++intact;
      continue;
    }
    // Every status other than kOk counts as damaged, and its lost bytes are summed whatever the
    // status.
    ++damaged;
    lost += entry.BytesLost();
    std::string reason = SalvageStatusText(entry.status);
    // For example, kDamaged with 3 of 100 bytes lost gives "<status text>, 3 bytes of 100 lost,
    // zero-filled"; other statuses keep the bare status text unless they are kUncertain.
    if (entry.status == SalvageStatus::kDamaged) {
      reason += ", " + Plural(entry.BytesLost(), "byte", "bytes") + " of " +
                std::to_string(entry.size) + " lost, zero-filled";
    } else if (entry.status == SalvageStatus::kUncertain) {
      reason += ": every block decoded but the CRC-32 fails; its blocks are suspect";
    }
    session.reporter().EntryFailure(
        session.names().Display(session.archive().GetEntryName(entry.index)), reason);
  }
  // The total is intact plus damaged, i.e. non-directory entries only, e.g. "a.kvx: 4 of 5 entries
  // intact; 1 damaged; 12 bytes lost".
  if (!session.options().quiet) {
    std::printf("%s: %llu of %s intact; %llu damaged; %s lost\n", session.options().archive.c_str(),
                static_cast<unsigned long long>(intact),
                Plural(intact + damaged, "entry", "entries").c_str(),
                static_cast<unsigned long long>(damaged), Plural(lost, "byte", "bytes").c_str());
  }
  // A damaged directory fails the result even when every listed entry is intact.
  return damaged == 0 && !session.directory_damaged();
}

// Writes one JSON item per non-directory entry; the summary's damaged count is derived as listed
// entries minus intact ones, so it matches the counting rule in SummariseSalvage.
bool WriteSalvageReport(ArchiveSession& session, const SalvageReport& report,
                        const std::string& path) {
  using nlohmann::json;
  json entries = json::array();
  uint64_t intact = 0, lost_bytes = 0;
  for (const SalvagedEntry& entry : report.entries) {
    if (IsDirectory(session, entry)) continue;
    if (entry.status == SalvageStatus::kOk) ++intact;
    // Bytes are summed for every listed entry, kOk ones included, so the total is whatever
    // BytesLost reports for each.
    lost_bytes += entry.BytesLost();
    json item = {{"name", ReportName(session, entry.index)},
                 {"status", SalvageStatusText(entry.status)},
                 {"size", entry.size}};
    AddLosses(entry.lost, item);
    entries.push_back(item);
  }
  // Top-level keys are archive, entries and summary; the scan report writes the same summary keys
  // so both files can be read alike.
  const json document = {
      {"archive", session.options().archive},
      {"entries", entries},
      {"summary",
       {{"entries", entries.size()},
        {"intact", intact},
        {"damaged", entries.size() - intact},
        {"bytes_lost", lost_bytes}}}};
  return WriteJsonReport(session, document, path);
}

// Fills two parallel arrays in the same order: "lost" holds [from, to] pairs only, and "damage"
// holds the full detail of each range.
void AddLosses(const std::vector<LostRange>& ranges, nlohmann::json& item) {
  nlohmann::json lost = nlohmann::json::array();
  nlohmann::json damage = nlohmann::json::array();
  for (const LostRange& range : ranges) {
    lost.push_back({range.from, range.to});
    nlohmann::json detail = {{"from", range.from},
                             {"to", range.to},
                             {"archive_from", range.archive_from},
                             {"archive_to", range.archive_to},
                             {"cause", LossCauseText(range.cause)},
                             {"uncertain", range.uncertain}};
    // The reason key is present only for ranges with a block error, so readers must treat it as
    // optional.
    if (range.reason != BlockError::kNone) detail["reason"] = BlockErrorText(range.reason);
    damage.push_back(detail);
  }
  item["lost"] = lost;
  item["damage"] = damage;
}

// Truncates any existing file, and writes the document indented by two spaces with a trailing
// newline.
bool WriteJsonReport(ArchiveSession& session, const nlohmann::json& document,
                     const std::string& path) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  // Invalid UTF-8 in names is replaced rather than making the dump throw; non-ASCII characters are
  // written as they are, not escaped.
  out << document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
  out.close();
  // Checked after close so that a failed open, write or final flush all report the same error.
  if (!out) {
    session.reporter().ArchiveMessage("cannot write the report " + path);
    return false;
  }
  return true;
}

}  // namespace kvx::cli
