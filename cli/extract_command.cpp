// `kvx extract`: the engine extracts the selected entries into a private staging directory
// inside the output directory, under their stored names; each finished entry is then moved to
// its final path, built by the tool from the decoded name. So names are written in the
// file system's charset, existing files are handled before any decoding, and an interrupted
// run leaves only complete files behind (the staging tree goes away with the partial one).
#include <cstdio>
#include <set>

#include "cli/commands.h"
#include "cli/entry_run.h"
#include "cli/name_patterns.h"
#include "cli/output_tree.h"
#include "engine/directory_entry.h"
#include "engine/qov_kvx_archive.h"
#include "platform/file_system.h"

namespace kvx::cli {

namespace {

struct Target {
  std::string path;  // final output path; empty when the entry is not extracted
  bool directory = false;
};

class ExtractRun : public EntryRun {
 public:
  ExtractRun(ArchiveSession* session, std::string staging, std::vector<Target>* targets)
      : EntryRun(session, std::move(staging)), targets_(targets) {}

  int files() const { return files_; }
  int directories() const { return directories_; }

 private:
  void EntryWritten(int index, const std::string& engine_path) override {
    const Target& target = (*targets_)[static_cast<size_t>(index)];
    Reporter& reporter = session().reporter();
    if (target.directory) {
      if (MakeDirectories(target.path)) {
        ++directories_;
      } else {
        reporter.EntryFailure(DisplayName(index), "cannot create the directory");
      }
      return;
    }
    // Lift a read-only attribute the user agreed to overwrite; the move keeps the new
    // file's own time and attributes.
    platform::SetAttributes(target.path, platform::kAttributeNormal);
    if (MakeDirectories(ParentPath(target.path)) &&
        platform::MoveFileReplacing(engine_path, target.path)) {
      ++files_;
    } else {
      reporter.EntryFailure(DisplayName(index), "cannot write the output file");
    }
  }

  std::vector<Target>* targets_;
  int files_ = 0;
  int directories_ = 0;
};

// Decides which entries are extracted and where to; reports names that are refused, not
// found or already present.
std::vector<Target> PlanTargets(ArchiveSession* session, const ExtractOptions& options) {
  EngineHandle& handle = session->handle();
  QovKVXArchive* engine = handle.engine();
  Reporter& reporter = session->reporter();
  int count = handle.GetEntryCount();
  std::vector<Target> targets(static_cast<size_t>(count));
  std::vector<bool> pattern_used(options.names.size(), false);
  std::set<std::string> claimed;
  for (int i = 0; i < count; ++i) {
    std::string stored = handle.GetEntryName(i);
    std::string display = session->names().Display(stored);
    bool wanted = options.names.empty();
    for (size_t p = 0; p < options.names.size(); ++p) {
      if (SelectsName(options.names[p], display) || options.names[p] == stored) {
        pattern_used[p] = true;
        wanted = true;
      }
    }
    engine->SetEntrySelected(i, 0);
    if (!wanted) continue;
    bool directory = (handle.GetEntryAttributes(i) & kDirectoryAttribute) != 0;
    if (directory && options.flat) continue;
    std::optional<std::vector<std::string>> components = session->names().OutputComponents(stored);
    if (!components) {
      reporter.EntryFailure(display, "unsafe name refused (it leads outside the output directory)");
      continue;
    }
    std::string path = options.flat ? JoinOutputPath(options.output_directory, {components->back()})
                                    : JoinOutputPath(options.output_directory, *components);
    uint32_t present = platform::GetAttributes(path);
    bool exists = present != platform::kInvalidAttributes;
    if (directory) {
      if (exists && !(present & platform::kAttributeDirectory)) {
        reporter.EntryFailure(display, "a file is in the way of the directory");
        continue;
      }
    } else if (exists && (present & platform::kAttributeDirectory)) {
      reporter.EntryFailure(display, "a directory is in the way of the file");
      continue;
    } else if (exists || claimed.count(path)) {
      if (options.existing == ExistingFiles::kSkip) continue;
      if (options.existing == ExistingFiles::kRefuse) {
        reporter.EntryFailure(display, "exists already; give --overwrite or --skip-existing");
        continue;
      }
    }
    claimed.insert(path);
    targets[static_cast<size_t>(i)] = Target{path, directory};
    engine->SetEntrySelected(i, 1);
  }
  for (size_t p = 0; p < options.names.size(); ++p) {
    if (!pattern_used[p]) reporter.EntryFailure(options.names[p], "no such entry in the archive");
  }
  return targets;
}

bool AnySelected(EngineHandle& handle) {
  for (int i = 0, count = handle.GetEntryCount(); i < count; ++i) {
    if (handle.engine()->IsEntrySelected(i)) return true;
  }
  return false;
}

}  // namespace

Outcome RunExtract(const ExtractOptions& options) {
  ArchiveSession session(options.session);
  if (!session.Open(/*for_extraction=*/true)) return Outcome::kArchiveUnusable;
  Reporter& reporter = session.reporter();
  std::vector<Target> targets = PlanTargets(&session, options);
  int files = 0, directories = 0;
  if (AnySelected(session.handle())) {
    if (!MakeDirectories(options.output_directory)) {
      reporter.ArchiveMessage("cannot create the output directory " + options.output_directory);
      return Outcome::kEntryFailed;
    }
    std::string staging = JoinOutputPath(options.output_directory,
                                         {".kvx-partial-" + std::to_string(platform::ProcessId())});
    if (!platform::CreateDirectory(staging)) {
      reporter.ArchiveMessage("cannot create a work directory in " + options.output_directory);
      return Outcome::kEntryFailed;
    }
    ExtractRun run(&session, staging, &targets);
    bool completed = run.Run();
    RemoveTree(staging);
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
