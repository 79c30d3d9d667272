/*
 * Recovers data when an archive's directory cannot be read. RecoverByScanning hands the whole file
 * to RecoverStreams, which finds runs of blocks without the directory. StreamFiles receives each
 * run through Begin and End and writes it to its own file in the target's output directory, named
 * after the archive offset where it starts. Afterwards each stream is listed on standard output,
 * an optional JSON report is written, and a summary line is printed. The outcome is never success,
 * because no entry names or boundaries are known.
 */
#include "cli/scan_recovery.h"

#include <cstdio>
#include <memory>

#include "cli/output_paths.h"
#include "cli/salvage_summary.h"
#include "engine/container_format.h"
#include "engine/password_keys.h"
#include "engine/sfx_locator.h"
#include "engine/stream_recovery.h"
#include "io/output_file.h"
#include "io/qov_file_stream.h"
#include "platform/file_system.h"
#include "platform/terminal.h"

namespace kvx::cli {

namespace {

// For example, a stream starting at archive byte 4096 becomes "recovered-4096.bin", so names are
// unique per start offset.
std::string StreamFileName(uint64_t archive_from) {
  return "recovered-" + std::to_string(archive_from) + ".bin";
}

// Whether an existing file may be replaced was decided in Begin; a stream cut short by a
// failure to write is dropped.
constexpr OutputPolicy kRecoveredStreamPolicy{.replace_existing = true,
                                              .replace_only_when_sound = false,
                                              .keep_checksum_failures = true,
                                              .keep_incomplete = false};

// A recovered stream is never complete for sure, so it replaces an existing file only when
// the user said --overwrite.
class StreamFiles : public StreamOutput {
 public:
  // Keeps references to the session and the target, so both must outlive the object.
  StreamFiles(ArchiveSession& session, const ScanTarget& target)
      : session_(session), target_(target) {}

  // Returning null tells the scan to recover the stream without writing it: with no output
  // directory (as in a test run), when an existing file is kept, or when the file cannot be
  // created.
  QovStream* Begin(uint64_t archive_from) override {
    // Any file still held from an earlier stream is released before a new one starts.
    file_.reset();
    if (target_.output_directory == nullptr) return nullptr;
    const std::string name = StreamFileName(archive_from);
    const std::string path = JoinOutputPath(*target_.output_directory, {name});
    // With kOverwrite the existing file is replaced; with kRefuse a failure is reported; any other
    // setting skips the file silently.
    if (platform::GetAttributes(path) != platform::kInvalidAttributes &&
        target_.existing != ExistingFiles::kOverwrite) {
      if (target_.existing == ExistingFiles::kRefuse) {
        session_.reporter().EntryFailure(name, "exists already; give --overwrite or --skip-existing");
      }
      return nullptr;
    }
    file_ = std::make_unique<OutputFile>();
    if (!file_->Create(path)) {
      session_.reporter().EntryFailure(
          name, "cannot write the output file: " + OutputErrorText(file_->error()));
      file_.reset();
    }
    // Null after a failed Create, because file_ was just reset.
    return file_.get();
  }

  // A stream that had no file counts as success, so skipped or unwritten streams never fail here.
  bool End(const RecoveredStream& stream) override {
    if (file_ == nullptr) return true;
    // A stream not fully written is finished as incomplete; under kRecoveredStreamPolicy such a
    // file is not kept.
    const OutputDamage damage = stream.written ? OutputDamage::kNone : OutputDamage::kIncomplete;
    const OutputPlacement placement =
        file_->Finish(0, platform::kAttributeNormal, damage, kRecoveredStreamPolicy);
    file_.reset();
    // Anything other than kPlaced, including a dropped incomplete file, is reported as a write
    // failure.
    if (placement == OutputPlacement::kPlaced) return true;
    session_.reporter().EntryFailure(StreamFileName(stream.archive_from),
                                     "cannot write the output file");
    return false;
  }

 private:
  ArchiveSession& session_;
  const ScanTarget& target_;
  std::unique_ptr<OutputFile> file_;
};

// Same pluralisation as in the salvage summary: "1 byte", "0 bytes", "2 bytes".
std::string Bytes(uint64_t count) {
  return std::to_string(count) + (count == 1 ? " byte" : " bytes");
}

// For each stream, recovered bytes are its size minus its lost bytes, e.g. size 2048 with 100 lost
// adds 1948.
bool WriteScanReport(ArchiveSession& session, const StreamScanReport& scan,
                     const std::string& path) {
  using nlohmann::json;
  json streams = json::array();
  uint64_t recovered = 0, lost_bytes = 0;
  for (const RecoveredStream& stream : scan.streams) {
    // The same sums are worked out again in RecoverByScanning for the printed summary.
    recovered += stream.size - stream.BytesLost();
    lost_bytes += stream.BytesLost();
    json item = {{"file", StreamFileName(stream.archive_from)},
                 {"archive_from", stream.archive_from},
                 {"archive_to", stream.archive_to},
                 {"size", stream.size},
                 {"enciphered", stream.enciphered}};
    AddLosses(stream.lost, item);
    streams.push_back(item);
  }
  // Entry counts are zero and entries is empty because no directory was read; the streams and
  // bytes_recovered keys are added to the usual summary.
  const json document = {
      {"archive", session.options().archive},
      {"directory", "unreadable"},
      {"entries", json::array()},
      {"recovered", streams},
      {"summary",
       {{"entries", 0},
        {"intact", 0},
        {"damaged", 0},
        {"bytes_lost", lost_bytes},
        {"streams", scan.streams.size()},
        {"bytes_recovered", recovered}}}};
  return WriteJsonReport(session, document, path);
}

}  // namespace

// Runs the steps in order: open and size the file, create the output root, set up the scan, scan,
// then list and summarise.
Outcome RecoverByScanning(ArchiveSession& session, const ScanTarget& target) {
  const SessionOptions& options = session.options();
  Reporter& reporter = session.reporter();
  QovFileStream file;
  uint64_t size = 0;
  // The file size bounds the whole scan, so a file whose size cannot be read is treated like one
  // that cannot be opened.
  if (!file.OpenRead(options.archive) || !platform::GetFileSize(file.GetHandle(), &size)) {
    reporter.ArchiveMessage("cannot read the file to scan it");
    return Outcome::kArchiveUnusable;
  }
  reporter.ArchiveMessage("no readable directory; scanning the file for blocks");
  // The output root is created only when streams are to be written; a test run passes no
  // directory.
  if (target.output_directory != nullptr && !OutputTree(*target.output_directory).MakeRoot()) {
    reporter.ArchiveMessage("cannot create the output directory " + *target.output_directory);
    return Outcome::kEntryFailed;
  }
  StreamScanOptions scan_options;
  // Any offset that is not positive starts the scan at byte 0.
  const int32_t offset = LocateArchiveOffset(options.archive);
  scan_options.archive_offset = offset > 0 ? static_cast<uint64_t>(offset) : 0;
  // The first key form of the password; the default key without one.
  scan_options.key = PasswordKeyOrder(options.password, options.charset).front().password;
  if (scan_options.key.empty()) scan_options.key = std::string(container::kDefaultKey);
  // Captures the session by reference; the value from session.Progress is handed back to the scan
  // unchanged.
  scan_options.progress = [&session](uint64_t done, uint64_t total) {
    return session.Progress(done, total);
  };
  // Installed before the scan, so that after an incomplete scan session.interrupted() can tell a
  // stop apart from a memory failure.
  platform::InstallInterruptHandler();
  StreamFiles files(session, target);
  StreamScanReport scan;
  // The scan report is kept even when the scan did not complete, so the streams found before the
  // stop are still listed and reported.
  const bool completed = RecoverStreams(file, size, scan_options, files, &scan);
  session.ClearProgress();
  if (!completed) {
    reporter.ArchiveMessage(session.interrupted() ? "scan stopped" : "not enough memory to scan");
  }

  uint64_t recovered = 0, lost = 0;
  for (const RecoveredStream& stream : scan.streams) {
    recovered += stream.size - stream.BytesLost();
    lost += stream.BytesLost();
    if (options.quiet) continue;
    // For example: "recovered-4096.bin: 2048 bytes from archive bytes 4096 to 6200, 100 bytes
    // lost, zero-filled".
    std::string line = StreamFileName(stream.archive_from) + ": " + Bytes(stream.size) +
                       " from archive bytes " + std::to_string(stream.archive_from) + " to " +
                       std::to_string(stream.archive_to);
    if (stream.BytesLost() != 0) line += ", " + Bytes(stream.BytesLost()) + " lost, zero-filled";
    std::printf("%s\n", line.c_str());
  }
  // The report's write result is not used; the outcome depends only on whether any stream was
  // found.
  if (!target.report.empty()) WriteScanReport(session, scan, target.report);
  if (!options.quiet && scan.streams.empty()) {
    std::printf("%s: no readable directory, and no block found by scanning\n",
                options.archive.c_str());
  } else if (!options.quiet) {
    std::printf("%s: no readable directory; %zu stream%s of blocks recovered by scanning, %s; "
                "%s lost\n",
                options.archive.c_str(), scan.streams.size(), scan.streams.size() == 1 ? "" : "s",
                Bytes(recovered).c_str(), Bytes(lost).c_str());
  }
  // Finding no stream means the file is unusable; any stream found still yields kEntryFailed,
  // because the entries themselves are lost.
  return scan.streams.empty() ? Outcome::kArchiveUnusable : Outcome::kEntryFailed;
}

}  // namespace kvx::cli
