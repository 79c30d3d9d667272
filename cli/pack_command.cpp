// `kvx pack`: creates an archive with the writer. Inputs are walked here rather than by the
// writer, so every stored name goes through the tool's charset rule: a directory is stored
// under its own name with everything below it in name order ("." stores its contents only),
// a file under its name; separators become backslashes. Paths stay std::filesystem paths from
// the walk to the writer's reads: on Windows they are UTF-16, so a name outside the ANSI code
// page is read and stored like any other.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "cli/commands.h"
#include "cli/name_codec.h"
#include "cli/progress_bar.h"
#include "cli/reporter.h"
#include "platform/host_text.h"
#include "platform/terminal.h"
#include "writer/archive_writer.h"

namespace kvx::cli {

namespace {

namespace fs = std::filesystem;

// Walks the inputs. A problem with an input named on the command line fails the run; what is
// found below it and cannot be stored (symbolic links unless followed, loops, special files,
// unreadable files and folders) is skipped with one message each, and the rest is packed.
class PackWalk {
 public:
  PackWalk(ArchiveWriter* writer, const NameCodec* names, Reporter* reporter, fs::path archive,
           bool follow_links)
      : writer_(writer),
        names_(names),
        reporter_(reporter),
        archive_(std::move(archive)),
        follow_links_(follow_links) {}

  // Inputs are followed when they are links: naming one is the user's choice.
  void AddInput(const std::string& input) {
    const fs::path path = platform::NarrowToPath(input);
    std::error_code error;
    fs::file_status status = fs::status(path, error);
    if (error || !fs::exists(status)) {
      bool dangling = fs::is_symlink(fs::symlink_status(path, error));
      Fail(input, dangling ? "a dangling symbolic link" : "no such file or directory");
      return;
    }
    std::vector<std::string> prefix;
    std::string base = platform::PathToUtf8(path.filename());
    if (base.empty()) base = platform::PathToUtf8(path.parent_path().filename());  // "dir/"
    if (base != "." && base != ".." && !base.empty()) prefix.push_back(base);
    if (fs::is_directory(status)) {
      std::vector<fs::path> children;
      if (!ListChildren(path, &children)) {
        Fail(input, "cannot list the directory");
      } else if (Storable(path, prefix, &PackWalk::Fail)) {
        AddTree(path, prefix, children);
      }
    } else if (!fs::is_regular_file(status)) {
      Fail(input, "not a regular file or directory");
    } else if (prefix.empty()) {
      Fail(input, "has no file name to store");
    } else if (Storable(path, prefix, &PackWalk::Fail)) {
      AddFile(path, prefix, &PackWalk::Fail);
    }
  }

  int files() const { return files_; }
  int directories() const { return directories_; }
  int skipped() const { return skipped_; }
  bool failed() const { return failed_; }

 private:
  using Problem = void (PackWalk::*)(const std::string& what, const std::string& reason);

  void Fail(const std::string& what, const std::string& reason) {
    reporter_->EntryFailure(what, reason);
    failed_ = true;
  }

  void Skip(const std::string& what, const std::string& reason) {
    reporter_->EntryFailure(what, "skipped: " + reason);
    ++skipped_;
  }

  bool Storable(const fs::path& path, const std::vector<std::string>& components, Problem problem) {
    for (const std::string& c : components) {
      if (c.find('\\') != std::string::npos) {
        (this->*problem)(platform::PathToUtf8(path),
                         "a backslash in a file name cannot be stored (it separates directories)");
        return false;
      }
    }
    return true;
  }

  void AddFile(const fs::path& path, const std::vector<std::string>& components, Problem problem) {
    std::error_code error;
    if (fs::equivalent(path, archive_, error)) return;  // never pack the archive into itself
    if (!std::ifstream(path, std::ios::binary)) {
      (this->*problem)(platform::PathToUtf8(path), "cannot open the file for reading");
      return;
    }
    if (writer_->AddFile(path, names_->StoredForm(components))) {
      ++files_;
    } else {
      (this->*problem)(platform::PathToUtf8(path), writer_->Error());
    }
  }

  static bool ListChildren(const fs::path& path, std::vector<fs::path>* children) {
    std::error_code error;
    for (fs::directory_iterator it(path, error), end; !error && it != end; it.increment(error)) {
      children->push_back(it->path());
    }
    std::sort(children->begin(), children->end(),
              [](const fs::path& a, const fs::path& b) { return a.filename() < b.filename(); });
    return !error;
  }

  // A directory that is one of the folders being walked: following it would never end.
  bool IsOpenDirectory(const fs::path& path) const {
    for (const fs::path& open : open_directories_) {
      std::error_code error;
      if (fs::equivalent(path, open, error)) return true;
    }
    return false;
  }

  void AddTree(const fs::path& path, const std::vector<std::string>& components,
               const std::vector<fs::path>& children) {
    if (!components.empty()) {
      writer_->AddDirectory(names_->StoredForm(components), AttributesOf(path), FileTimeOf(path));
      ++directories_;
    }
    open_directories_.push_back(path);
    for (const fs::path& child : children) AddChild(child, components);
    open_directories_.pop_back();
  }

  void AddChild(const fs::path& child, std::vector<std::string> components) {
    const std::string shown = platform::PathToUtf8(child);
    components.push_back(platform::PathToUtf8(child.filename()));
    if (!Storable(child, components, &PackWalk::Skip)) return;
    std::error_code error;
    fs::file_status status = fs::symlink_status(child, error);
    if (fs::is_symlink(status)) {
      if (!follow_links_) {
        Skip(shown, "a symbolic link (give --follow-links to store what it points to)");
        return;
      }
      status = fs::status(child, error);
      if (error || !fs::exists(status)) {
        Skip(shown, "a dangling symbolic link");
        return;
      }
    }
    if (fs::is_directory(status)) {
      if (IsOpenDirectory(child)) {
        Skip(shown, "a symbolic link loop (it leads back to a folder above it)");
        return;
      }
      std::vector<fs::path> grandchildren;
      if (!ListChildren(child, &grandchildren)) {
        Skip(shown, "cannot list the directory");
        return;
      }
      AddTree(child, components, grandchildren);
    } else if (fs::is_regular_file(status)) {
      AddFile(child, components, &PackWalk::Skip);
    } else {
      Skip(shown, "not a regular file or directory");
    }
  }

  ArchiveWriter* writer_;
  const NameCodec* names_;
  Reporter* reporter_;
  fs::path archive_;
  bool follow_links_;
  std::vector<fs::path> open_directories_;  // the folders from the input down to the current one
  int files_ = 0;
  int directories_ = 0;
  int skipped_ = 0;
  bool failed_ = false;
};

// Refuses to replace an existing archive unless asked to, and never replaces a directory.
bool MayWriteArchive(const fs::path& archive, bool overwrite, Reporter* reporter) {
  std::error_code error;
  fs::file_status status = fs::symlink_status(archive, error);
  if (error || !fs::exists(status)) return true;
  if (fs::is_directory(status)) {
    reporter->ArchiveMessage("is a directory; give another archive name");
    return false;
  }
  if (!overwrite) {
    reporter->ArchiveMessage("exists already; give --overwrite to replace it");
    return false;
  }
  return true;
}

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
    std::ifstream stub(platform::NarrowToPath(options.sfx_stub), std::ios::binary);
    archive_options.sfx_stub.assign(std::istreambuf_iterator<char>(stub), {});
    if (!stub.good() && !stub.eof()) {
      reporter.ArchiveMessage("cannot read the self-extractor stub " + options.sfx_stub);
      return Outcome::kEntryFailed;
    }
  }

  const fs::path archive = platform::NarrowToPath(options.archive);
  if (!MayWriteArchive(archive, options.overwrite, &reporter)) return Outcome::kEntryFailed;
  ArchiveWriter writer(archive_options);
  NameCodec names(options.charset);
  PackWalk walk(&writer, &names, &reporter, archive, options.follow_links);
  for (const std::string& input : options.inputs) walk.AddInput(input);
  if (walk.failed()) {
    reporter.ArchiveMessage("not written, since some inputs failed");
    return Outcome::kEntryFailed;
  }
  platform::InstallInterruptHandler();
  if (!writer.Finish(archive)) {
    reporter.ArchiveMessage(platform::InterruptRequested() ? "interrupted; no archive was written"
                                                 : "cannot write the archive: " + writer.Error());
    return Outcome::kEntryFailed;
  }
  progress.Clear();
  for (const fs::path& path : writer.ChangedFiles()) {
    reporter.EntryFailure(platform::PathToUtf8(path), "file changed as we read it; stored as read");
  }
  if (!options.quiet) {
    uint64_t size = 0, packed = 0;
    for (const DirectoryRecord& record : writer.Records()) {
      size += record.unpacked_size;
      packed += record.packed_size;
    }
    std::string skipped = walk.skipped() == 0 ? "" : "; " + std::to_string(walk.skipped()) + " skipped";
    std::printf("%s: %d file%s and %d director%s packed, %s into %s%s\n", options.archive.c_str(),
                walk.files(), walk.files() == 1 ? "" : "s", walk.directories(),
                walk.directories() == 1 ? "y" : "ies", FormatByteCount(size).c_str(),
                FormatByteCount(packed).c_str(), skipped.c_str());
  }
  return reporter.entry_failures() > 0 ? Outcome::kEntryFailed : Outcome::kSuccess;
}

}  // namespace kvx::cli
