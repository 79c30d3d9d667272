// ExtractEntry and ExtractAll: the extraction walk with a sink that writes files under the
// output directory and tells the owner through the engine's events. Around each file: output
// path, unsafe-name refusal, overwrite question, output file, CRC event, time, attributes.
#include <memory>
#include <numeric>

#include "codec/qov_exception.h"
#include "engine/qov_kvx_archive.h"
#include "io/engine_paths.h"
#include "io/entry_landing.h"
#include "io/output_file.h"
#include "platform/file_system.h"

namespace kvx {

namespace {

// The directory part of a name, or "" when it has no backslash.
std::string ParentOf(const std::string& path) {
  const int32_t last = FindLastChar(path.c_str(), '\\');
  return last < 0 ? std::string() : path.substr(0, static_cast<size_t>(last));
}

// Partial and damaged output stays where the owner looks for it.
constexpr OutputPolicy kKeepEverything{.replace_existing = true,
                                       .replace_only_when_sound = false,
                                       .keep_checksum_failures = true,
                                       .keep_incomplete = true};

// The owner's events and replies as the two operations define them; they differ in when the
// begin event comes, what a skip or a missing parent means, and whether a failure ends all.
class EngineFileSink : public EntrySink {
 public:
  enum class Mode { kOneEntry, kAllEntries };

  EngineFileSink(QovKVXArchive& engine, Mode mode, std::string output_directory, int keep_paths)
      : engine_(engine),
        mode_(mode),
        output_directory_(std::move(output_directory)),
        tree_(output_directory_),
        landing_(LandingPolicy{.keep_paths = keep_paths != 0, .refuse_device_names = false, .archive = {}}),
        keep_paths_(keep_paths) {}

  EntryStart Begin(int index, const DirectoryEntry& entry) override {
    entry_ = entry;
    file_.reset();
    const std::string stored = engine_.GetEntryName(index);
    std::string used;
    if (landing_.OfStoredName(stored, &used) != LandingRefusal::kNone) {
      engine_.RaiseEvent(event::kUnsafeName, stored);
      return Failure(StatusCode::kRefusedName);
    }
    path_ = JoinPath(output_directory_, used);
    const std::string parent = ParentOf(used);
    // A single entry goes on without its parent and lets its own creation fail.
    if (keep_paths_ && !parent.empty() && !tree_.MakeDirectories(parent) && all()) {
      engine_.RaiseEvent(event::kCannotCreateDirectory, JoinPath(output_directory_, parent));
      return EntryStart::Stop();
    }
    if (entry.EntryAttributes & platform::kAttributeDirectory) return MakeDirectory(used);

    if (all()) engine_.RaiseEvent(event::kExtractBegin, path_);
    if (PathExists(path_)) {
      const int reply = engine_.RaiseEvent(event::kOutputExists, path_);
      if (reply == kReplyStop || (reply == kReplySkip && !all())) return EntryStart::Stop();
      if (reply == kReplySkip) return EntryStart::Skip();
      if (reply == kReplyNormalizeAndOverwrite) {
        platform::SetAttributes(path_, platform::kAttributeNormal);
      }
    }
    if (!all()) {
      engine_.RaiseEvent(event::kExtractBegin, path_);
      if (engine_.IsSolid() && entry.EntryUnpackedSize != 0) {
        // An entry of a solid archive is only decoded in the one pass of ExtractAll.
        engine_.RaiseEvent(event::kSolidEntryAlone, "");
        return EntryStart::Stop();
      }
    }
    file_ = std::make_unique<OutputFile>();
    if (!file_->Create(path_)) {
      engine_.RaiseEvent(event::kCannotCreateFile, path_);
      file_.reset();
      return Failure(StatusCode::kWriteError);
    }
    return EntryStart::Decode(file_.get());
  }

  bool End(int /*index*/, const Status& outcome) override {
    const OutputDamage damage = OutputDamageOf(outcome);
    if (file_ == nullptr) {  // refused or not created: reported in Begin
      failed_ = true;
      return true;
    }
    if (damage == OutputDamage::kIncomplete) {
      Place(damage);
      error_ = outcome;
      return false;
    }
    if (outcome.code == StatusCode::kCrcMismatch) {
      engine_.RaiseEvent(event::kEntryCrcBad, path_);
    }
    if (!Place(damage)) {
      engine_.RaiseEvent(event::kCannotCreateFile, path_);
      failed_ = true;
      return true;
    }
    engine_.RaiseEvent(event::kExtractDone, path_);
    extracted_ = true;
    return true;
  }

  bool failed() const { return failed_; }
  bool extracted() const { return extracted_; }
  // The failure that ended the walk inside an entry's data (kOk when none did).
  const Status& error() const { return error_; }

 private:
  bool all() const { return mode_ == Mode::kAllEntries; }

  EntryStart Failure(StatusCode result) {
    return all() ? EntryStart::Fail(Status::Failed(result)) : EntryStart::Stop();
  }

  bool Place(OutputDamage damage) {
    const OutputPlacement placement =
        file_->Finish(entry_.EntryTime.Ticks(), entry_.EntryAttributes, damage, kKeepEverything);
    file_.reset();
    return placement == OutputPlacement::kPlaced;
  }

  EntryStart MakeDirectory(const std::string& used) {
    engine_.RaiseEvent(event::kExtractBegin, path_);
    if (!tree_.MakeDirectories(used)) {
      engine_.RaiseEvent(event::kCannotCreateDirectory, path_);
      return EntryStart::Stop();
    }
    platform::SetAttributes(path_, entry_.EntryAttributes);
    engine_.RaiseEvent(event::kExtractDone, path_);
    extracted_ = true;
    return EntryStart::Skip();
  }

  QovKVXArchive& engine_;
  const Mode mode_;
  const std::string output_directory_;
  OutputTree tree_;
  const EntryLanding landing_;
  const int keep_paths_;
  DirectoryEntry entry_;
  std::string path_;
  std::unique_ptr<OutputFile> file_;
  bool failed_ = false;
  bool extracted_ = false;
  Status error_;
};

QovException ExceptionOf(const Status& outcome) {
  return QovException(outcome.code == StatusCode::kWriteError ? QovException::kWriteError
                                                                 : QovException::kReadError,
                      outcome.block);
}

}  // namespace

int QovKVXArchive::ExtractEntry(int index) {
  if (!EnsureDirectory() || index < 0 || index >= NumEntries) return 0;
  EngineFileSink sink(*this, EngineFileSink::Mode::kOneEntry, OutputDirectory, KeepPaths);
  ExtractEntries({index}, sink);
  if (!sink.error().ok()) throw ExceptionOf(sink.error());
  return sink.extracted() ? 1 : 0;
}

int QovKVXArchive::ExtractAll() {
  if (!EnsureDirectory()) return 0;
  std::vector<int> every(static_cast<size_t>(NumEntries));
  std::iota(every.begin(), every.end(), 0);
  EngineFileSink sink(*this, EngineFileSink::Mode::kAllEntries, OutputDirectory, KeepPaths);
  const bool walked = ExtractEntries(every, sink).ok();
  if (!sink.error().ok()) {
    RaiseEvent(sink.error().code == StatusCode::kWriteError ? event::kWriteFailed
                                                               : event::kReadFailed,
               "");
    return 0;
  }
  return walked && !sink.failed() ? 1 : 0;
}

}  // namespace kvx
