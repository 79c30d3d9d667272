// `kvx pack`: creates an archive with the writer. Inputs are walked here rather than by the
// writer, so every stored name goes through the tool's charset rule: a directory is stored
// under its own name with everything below it in name order ("." stores its contents only),
// a file under its name; separators become backslashes.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "cli/commands.h"
#include "cli/output_tree.h"
#include "cli/progress_bar.h"
#include "cli/reporter.h"
#include "cli/stored_names.h"
#include "platform/file_system.h"
#include "platform/terminal.h"
#include "writer/archive_writer.h"

namespace kvx::cli {

namespace {

namespace fs = std::filesystem;

class PackWalk {
 public:
  PackWalk(ArchiveWriter* writer, const NameCodec* names, Reporter* reporter, fs::path archive)
      : writer_(writer), names_(names), reporter_(reporter), archive_(std::move(archive)) {}

  void AddInput(const std::string& input) {
    std::error_code error;
    fs::file_status status = fs::status(input, error);
    if (error || !fs::exists(status)) {
      Fail(input, "no such file or directory");
      return;
    }
    fs::path path(input);
    std::vector<std::string> prefix;
    std::string base = path.filename().string();
    if (base.empty()) base = path.parent_path().filename().string();  // "dir/"
    if (base != "." && base != ".." && !base.empty()) prefix.push_back(base);
    if (fs::is_directory(status)) {
      AddTree(path, prefix);
    } else if (prefix.empty()) {
      Fail(input, "has no file name to store");
    } else {
      AddFile(path, prefix);
    }
  }

  int files() const { return files_; }
  int directories() const { return directories_; }
  bool failed() const { return failed_; }

 private:
  void Fail(const std::string& what, const std::string& reason) {
    reporter_->EntryFailure(what, reason);
    failed_ = true;
  }

  bool Storable(const fs::path& path, const std::vector<std::string>& components) {
    for (const std::string& c : components) {
      if (c.find('\\') != std::string::npos) {
        Fail(path.string(), "a backslash in a file name cannot be stored (it separates directories)");
        return false;
      }
    }
    return true;
  }

  void AddFile(const fs::path& path, const std::vector<std::string>& components) {
    std::error_code error;
    if (fs::equivalent(path, archive_, error)) return;  // never pack the archive into itself
    if (!Storable(path, components)) return;
    if (writer_->AddFile(path.string(), names_->StoredForm(components))) {
      ++files_;
    } else {
      Fail(path.string(), writer_->Error());
    }
  }

  void AddTree(const fs::path& path, const std::vector<std::string>& components) {
    if (!components.empty()) {
      if (!Storable(path, components)) return;
      writer_->AddDirectory(names_->StoredForm(components), AttributesOf(path.string()),
                            FileTimeOf(path.string()));
      ++directories_;
    }
    std::vector<fs::directory_entry> children;
    std::error_code error;
    for (fs::directory_iterator it(path, error), end; !error && it != end; it.increment(error)) {
      children.push_back(*it);
    }
    if (error) {
      Fail(path.string(), "cannot list the directory");
      return;
    }
    std::sort(children.begin(), children.end(),
              [](const fs::directory_entry& a, const fs::directory_entry& b) {
                return a.path().filename() < b.path().filename();
              });
    for (const fs::directory_entry& child : children) {
      std::vector<std::string> child_components = components;
      child_components.push_back(child.path().filename().string());
      std::error_code status_error;
      if (child.is_directory(status_error)) {
        AddTree(child.path(), child_components);
      } else if (child.is_regular_file(status_error)) {
        AddFile(child.path(), child_components);
      } else {
        Fail(child.path().string(), "not a regular file; left out");
      }
    }
  }

  ArchiveWriter* writer_;
  const NameCodec* names_;
  Reporter* reporter_;
  fs::path archive_;
  int files_ = 0;
  int directories_ = 0;
  bool failed_ = false;
};

Layout WriterLayout(PackLayout layout) {
  switch (layout) {
    case PackLayout::kClassic: return Layout::kClassic;
    case PackLayout::kLocated: return Layout::kClassicLocated;
    case PackLayout::kExtended: return Layout::kExtended;
  }
  return Layout::kClassic;
}

}  // namespace

bool PackAvailable() { return true; }

Outcome RunPack(const PackOptions& options) {
  ProgressBar progress(!options.quiet);
  Reporter reporter(options.archive, &progress);
  ArchiveOptions archive_options;
  archive_options.layout = WriterLayout(options.layout);
  archive_options.solid = options.solid;
  archive_options.compress_entries = !options.store;
  archive_options.compress_directory = !options.store;
  archive_options.encrypt_entries = options.encrypt;
  archive_options.encrypt_directory = options.encrypt;
  archive_options.password = options.password;
  archive_options.threads = options.threads;
  archive_options.progress = [&progress](uint64_t done, uint64_t total) {
    // Ctrl-C: the writer removes its temporary files when anything is thrown from here.
    if (platform::InterruptRequested()) throw std::runtime_error("interrupted");
    progress.Update(done, total);
  };
  if (!options.sfx_stub.empty()) {
    std::ifstream stub(options.sfx_stub, std::ios::binary);
    archive_options.sfx_stub.assign(std::istreambuf_iterator<char>(stub), {});
    if (!stub.good() && !stub.eof()) {
      reporter.ArchiveMessage("cannot read the self-extractor stub " + options.sfx_stub);
      return Outcome::kEntryFailed;
    }
  }

  ArchiveWriter writer(archive_options);
  NameCodec names(options.charset);
  PackWalk walk(&writer, &names, &reporter, fs::path(options.archive));
  for (const std::string& input : options.inputs) walk.AddInput(input);
  if (walk.failed()) {
    reporter.ArchiveMessage("not written, since some inputs failed");
    return Outcome::kEntryFailed;
  }
  platform::InstallInterruptHandler();
  if (!writer.Finish(options.archive)) {
    reporter.ArchiveMessage(platform::InterruptRequested() ? "interrupted; no archive was written"
                                                 : "cannot write the archive: " + writer.Error());
    return Outcome::kEntryFailed;
  }
  progress.Clear();
  if (!options.quiet) {
    uint64_t size = 0, packed = 0;
    for (const DirectoryRecord& record : writer.Records()) {
      size += record.unpacked_size;
      packed += record.packed_size;
    }
    std::printf("%s: %d file%s and %d director%s packed, %s into %s\n", options.archive.c_str(),
                walk.files(), walk.files() == 1 ? "" : "s", walk.directories(),
                walk.directories() == 1 ? "y" : "ies", FormatByteCount(size).c_str(),
                FormatByteCount(packed).c_str());
  }
  return Outcome::kSuccess;
}

}  // namespace kvx::cli
