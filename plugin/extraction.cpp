// One host request, carried out on the session's engine: the entry is decoded (the solid
// stream first passes over whatever lies before it), written straight to the host's
// destination through an output file beside it, and ends with its own result.
#include <memory>

#include "engine/stored_names.h"
#include "io/engine_paths.h"
#include "io/output_file.h"
#include "platform/file_system.h"
#include "platform/host_text.h"
#include "plugin/archive_session.h"
#include "plugin/plugin_paths.h"

namespace kvx::plugin {

namespace {

// A file cut short never reaches the host's folder; one that failed its CRC does, and the
// host hears of it.
constexpr OutputPolicy kHostPolicy{true, false, true, false};

// The entry's bytes on their way out, each write reported to the host. Without an output
// (a test) the bytes are checked and dropped.
class ReportingStream : public QovStream {
 public:
  ReportingStream(QovStream* output, ArchiveSession& session)
      : output_(output), session_(session) {}
  uint32_t Read(void*, uint32_t) override { return 0; }
  uint32_t Write(const void* buffer, uint32_t count) override {
    const uint32_t written = output_ != nullptr ? output_->Write(buffer, count) : count;
    if (written != 0) session_.OnEntryBytes(written);
    return written;
  }
  int Seek(uint64_t) override { return 0; }
  uint64_t Tell() override { return 0; }

 private:
  QovStream* output_;
  ArchiveSession& session_;
};

// Takes the one requested entry to the host's destination (or only checks it) and notes
// what happened to it.
class HostSink : public EntrySink {
 public:
  HostSink(const std::string& stored, bool test, const Destination& destination,
           ArchiveSession& session, RequestOutcome* outcome)
      : stored_(stored), test_(test), destination_(destination), session_(session),
        outcome_(outcome) {}

  bool decoded() const { return decoded_; }

  EntryStart Begin(int /*index*/, const DirectoryEntry& entry) override {
    outcome_->reached = true;
    entry_ = entry;
    if (test_) return Decode(nullptr);
    // Refused before anything is created, its folders included.
    if (!IsSafeRelativeName(UsedPartOfName(stored_, 1))) {
      return EntryStart::Fail(EntryOutcome::Failed(EntryResult::kRefusedName));
    }
    return destination_.wide.empty() ? Place(NarrowTarget()) : Place(WideTarget());
  }

  bool End(int /*index*/, const EntryOutcome& outcome) override {
    outcome_->entry = outcome;
    if (file_ == nullptr) return true;
    const OutputDamage damage = outcome.ok() ? OutputDamage::kNone
                                : outcome.result == EntryResult::kCrcMismatch
                                    ? OutputDamage::kChecksum
                                    : OutputDamage::kIncomplete;
    if (file_->Finish(entry_.EntryTime.Ticks(), entry_.EntryAttributes, damage, kHostPolicy) ==
        OutputPlacement::kFailed) {
      outcome_->not_placed = true;
    }
    file_.reset();
    return true;
  }

 private:
  EntryStart Decode(QovStream* output) {
    decoded_ = true;
    stream_ = std::make_unique<ReportingStream>(output, session_);
    return EntryStart::Decode(stream_.get());
  }

  // Where the entry goes: the host's name when it is exact, else the entry's own name in the
  // host's folder.
  std::string NarrowTarget() const {
    if (destination_.exact) return destination_.path;
    return JoinPath(PathDirectory(destination_.path), UsedPartOfName(stored_, 0));
  }

  std::u16string WideTarget() const {
    if (destination_.exact) return destination_.wide;
    const size_t separator = destination_.wide.find_last_of(u'\\');
    const size_t folder_end = separator == std::u16string::npos || separator == 0 ? 0 : separator + 1;
    return destination_.wide.substr(0, folder_end) +
           platform::NarrowToUtf16(UsedPartOfName(stored_, 0));
  }

  template <typename Path>
  EntryStart Place(const Path& target) {
    if (entry_.EntryAttributes & platform::kAttributeDirectory) {
      if (!target.empty() && CreateDirectories(target)) {
        platform::SetAttributes(target, entry_.EntryAttributes);
      } else {
        outcome_->cannot_create = true;
      }
      return EntryStart::Skip();
    }
    file_ = std::make_unique<OutputFile>();
    if (!file_->Create(target)) {
      file_.reset();
      outcome_->cannot_create = true;
      return EntryStart::Skip();
    }
    return Decode(file_.get());
  }

  const std::string& stored_;
  const bool test_;
  const Destination& destination_;
  ArchiveSession& session_;
  RequestOutcome* outcome_;
  DirectoryEntry entry_;
  bool decoded_ = false;
  std::unique_ptr<OutputFile> file_;
  std::unique_ptr<ReportingStream> stream_;
};

}  // namespace

RequestOutcome ArchiveSession::RunRequest(int index, bool test, const Destination& destination) {
  skip_bytes_ = solid_ ? SolidBytesBefore(index) : 0;
  skip_percent_ = 0;
  entry_started_ = false;
  stop_requested_ = false;
  RequestOutcome outcome;
  HostSink sink(rows_[static_cast<size_t>(index)].Name, test, destination, *this, &outcome);
  engine_.ExtractEntries({index}, sink);
  if (sink.decoded()) {
    // The engine's stream goes on after a whole entry and starts over after a failed one.
    const bool whole = outcome.entry.ok() || outcome.entry.result == EntryResult::kCrcMismatch;
    solid_next_ = whole ? index + 1 : -1;
  }
  outcome.stop_requested = stop_requested_;
  return outcome;
}

}  // namespace kvx::plugin
