// `kvx extract`: the tool decides which entries go where (paths built from the decoded names,
// existing files handled before any decoding); the engine's walk hands each entry's bytes to
// an output file written beside its target and moved in place once the entry is complete, so
// an interrupted or failed run leaves no partial file behind.
#include <cstdio>
#include <map>
#include <memory>

#include "cli/commands.h"
#include "cli/entry_run.h"
#include "cli/name_patterns.h"
#include "cli/output_paths.h"
#include "cli/salvage_summary.h"
#include "cli/scan_recovery.h"
#include "engine/directory_entry.h"
#include "io/entry_landing.h"
#include "io/output_file.h"
#include "platform/file_system.h"

namespace kvx::cli {

namespace {

struct Target {
  std::string path;      // final output path; empty when the entry is not extracted
  std::string relative;  // the same below the output directory
  bool directory = false;
};

// Existing files were dealt with while planning; only an entry that checked out replaces what
// is there. A new file that failed its CRC still lands (it is reported); one cut short never.
constexpr OutputPolicy kExtractPolicy{.replace_existing = true,
                                      .replace_only_when_sound = true,
                                      .keep_checksum_failures = true,
                                      .keep_incomplete = false};

class ExtractRun : public EntryRun {
 public:
  ExtractRun(ArchiveSession* session, const std::string& output_directory,
             const std::vector<Target>* targets)
      : EntryRun(session), tree_(output_directory), targets_(targets) {}

  int files() const { return files_; }
  int directories() const { return directories_; }

 private:
  const char* Done() const override { return "extracted"; }

  EntryStart Start(int index, const DirectoryEntry& entry) override {
    const Target& target = (*targets_)[static_cast<size_t>(index)];
    Reporter& reporter = session().reporter();
    file_.reset();
    entry_ = entry;
    if (target.directory) {
      if (tree_.MakeDirectories(target.relative)) {
        ++directories_;
      } else {
        reporter.EntryFailure(DisplayName(index),
                              "cannot create the directory: " + OutputErrorText(tree_.error()));
      }
      return EntryStart::Skip();
    }
    file_ = std::make_unique<OutputFile>();
    if (!tree_.MakeDirectories(ParentPath(target.relative))) {
      reporter.EntryFailure(DisplayName(index),
                            "cannot write the output file: " + OutputErrorText(tree_.error()));
      return EntryStart::Skip();
    }
    if (!file_->Create(target.path)) {
      reporter.EntryFailure(DisplayName(index),
                            "cannot write the output file: " + OutputErrorText(file_->error()));
      return EntryStart::Skip();
    }
    return EntryStart::Decode(file_.get());
  }

  bool Finish(int index, const Status& outcome) override {
    const Target& target = (*targets_)[static_cast<size_t>(index)];
    const OutputDamage damage = OutputDamageOf(outcome);
    // Lift a read-only attribute the user agreed to overwrite.
    if (damage == OutputDamage::kNone) platform::SetAttributes(target.path, platform::kAttributeNormal);
    const OutputPlacement placement = file_->Finish(entry_.EntryTime.Ticks(),
                                                    entry_.EntryAttributes, damage, kExtractPolicy);
    if (placement == OutputPlacement::kPlaced) {
      ++files_;
      return true;
    }
    if (placement == OutputPlacement::kKeptExisting) {
      // The failure is reported already; a damaged entry never replaces a file.
      session().reporter().ArchiveMessage(DisplayName(index) + ": the existing file was left as it was");
    }
    if (placement == OutputPlacement::kFailed) {
      session().reporter().EntryFailure(
          DisplayName(index), "cannot write the output file: " + OutputErrorText(file_->error()));
    }
    return false;
  }

  OutputTree tree_;
  const std::vector<Target>* targets_;
  std::unique_ptr<OutputFile> file_;
  DirectoryEntry entry_;
  int files_ = 0;
  int directories_ = 0;
};

// Decides which entries are extracted and where to; reports names that are refused, not
// found, already present or landing on the file of another name. The same stored name twice
// is no collision: the later entry replaces the earlier, as in tar.
std::vector<Target> PlanTargets(ArchiveSession* session, const ExtractOptions& options,
                                std::vector<int>* selected) {
  QovKVXArchive& archive = session->archive();
  Reporter& reporter = session->reporter();
  int count = archive.GetEntryCount();
  std::vector<Target> targets(static_cast<size_t>(count));
  std::vector<bool> pattern_used(options.names.size(), false);
  std::map<std::string, std::string> claimed;  // the file system's key of each file path: stored name
  const EntryLanding landing(LandingPolicy{.keep_paths = !options.flat,
                                           .refuse_device_names = true,
                                           .archive = options.session.archive});
  for (int i = 0; i < count; ++i) {
    std::string stored = archive.GetEntryName(i);
    std::string display = session->names().Display(stored);
    bool wanted = options.names.empty();
    for (size_t p = 0; p < options.names.size(); ++p) {
      if (SelectsName(options.names[p], display) || options.names[p] == stored) {
        pattern_used[p] = true;
        wanted = true;
      }
    }
    if (!wanted) continue;
    bool directory = (archive.GetEntryAttributes(i) & platform::kAttributeDirectory) != 0;
    if (directory && options.flat) continue;
    std::optional<std::vector<std::string>> components = session->names().OutputComponents(stored);
    LandingRefusal refusal = landing.OfComponents(&components);
    std::string relative;
    std::string path;
    if (refusal == LandingRefusal::kNone) {
      relative = JoinOutputPath("", *components);
      path = JoinOutputPath(options.output_directory, {relative});
      refusal = landing.OfTarget(path);
    }
    if (refusal != LandingRefusal::kNone) {
      reporter.EntryFailure(display, LandingRefusalText(refusal));
      continue;
    }
    uint32_t present = platform::GetAttributes(path);
    bool exists = present != platform::kInvalidAttributes;
    if (directory) {
      if (exists && !(present & platform::kAttributeDirectory)) {
        reporter.EntryFailure(display, "a file is in the way of the directory");
        continue;
      }
    } else if (auto earlier = claimed.find(platform::NameKey(path)); earlier != claimed.end()) {
      if (earlier->second != stored) {
        reporter.EntryFailure(display, "lands on the same file as " + session->names().Display(earlier->second) +
                                           "; refused");
        continue;
      }
    } else if (exists && (present & platform::kAttributeDirectory)) {
      reporter.EntryFailure(display, "a directory is in the way of the file");
      continue;
    } else if (exists) {
      if (options.existing == ExistingFiles::kSkip) continue;
      if (options.existing == ExistingFiles::kRefuse) {
        reporter.EntryFailure(display, "exists already; give --overwrite or --skip-existing");
        continue;
      }
    }
    if (session->names().WrittenEscaped(stored)) {
      reporter.ArchiveMessage(display + ": the stored name is in no known charset (--charset names "
                                        "one); written as shown");
    }
    if (!directory) claimed.emplace(platform::NameKey(path), stored);
    targets[static_cast<size_t>(i)] = Target{path, relative, directory};
    selected->push_back(i);
  }
  for (size_t p = 0; p < options.names.size(); ++p) {
    if (!pattern_used[p]) reporter.EntryFailure(options.names[p], "no such entry in the archive");
  }
  return targets;
}

}  // namespace

Outcome RunExtract(const ExtractOptions& options) {
  ArchiveSession session(options.session);
  if (!session.Open(/*for_extraction=*/true)) {
    if (!options.salvage || !session.directory_unreadable()) return Outcome::kArchiveUnusable;
    return RecoverByScanning(session, ScanTarget{&options.output_directory, options.existing,
                                                 options.report});
  }
  Reporter& reporter = session.reporter();
  std::vector<int> selected;
  std::vector<Target> targets = PlanTargets(&session, options, &selected);
  int files = 0, directories = 0;
  if (!selected.empty()) {
    if (!OutputTree(options.output_directory).MakeRoot()) {
      reporter.ArchiveMessage("cannot create the output directory " + options.output_directory);
      return Outcome::kEntryFailed;
    }
    ExtractRun run(&session, options.output_directory, &targets);
    if (options.salvage) {
      SalvageReport report;
      const bool completed = run.Salvage(selected, &report);
      const bool reported =
          options.report.empty() || WriteSalvageReport(session, report, options.report);
      const bool intact = SummariseSalvage(session, report);
      return completed && reported && intact && reporter.entry_failures() == 0
                 ? Outcome::kSuccess
                 : Outcome::kEntryFailed;
    }
    bool completed = run.Run(selected);
    files = run.files();
    directories = run.directories();
    if (!completed) return Outcome::kEntryFailed;
  }
  if (!options.session.quiet) {
    std::printf("%s: %d file%s and %d director%s extracted to %s\n", options.session.archive.c_str(),
                files, files == 1 ? "" : "s", directories, directories == 1 ? "y" : "ies",
                options.output_directory.c_str());
  }
  return reporter.entry_failures() > 0 ? Outcome::kEntryFailed : Outcome::kSuccess;
}

}  // namespace kvx::cli
