// The salvage walk on a mutated archive: every requested entry ends exactly once, in order,
// at its full size (nothing more, nothing less, whatever the damaged directory or blocks
// say); its lost ranges are ordered, disjoint, inside the entry and zero-filled; an entry
// called intact has its CRC-32 and no lost range. Also run as `test --salvage` would, with
// the bytes dropped, which must report the same. The scan a salvage runs when no directory
// reads goes over every input: each stream found is written at exactly its size, its lost
// ranges ordered, inside it and zero-filled, and the streams lie apart in archive order.
#include <algorithm>
#include <map>

#include "engine/container_format.h"
#include "engine/entry_sink.h"
#include "engine/qov_kvx_archive.h"
#include "engine/salvage_report.h"
#include "engine/stream_recovery.h"
#include "io/qov_file_stream.h"
#include "io/qov_crc32.h"
#include "platform/file_system.h"
#include "targets/fuzz_support.h"
#include "targets/fuzz_targets.h"

namespace kvx::fuzz {

namespace {

// Keeps the current entry's bytes and checks each entry as it ends.
class CheckingSink : public EntrySink {
 public:
  explicit CheckingSink(bool keep) : keep_(keep) {}

  EntryStart Begin(int index, const DirectoryEntry& entry) override {
    KVX_FUZZ_CHECK(index > last_);
    last_ = index;
    bytes_.clear();
    size_ = entry.EntryUnpackedSize;
    crc_ = entry.EntryCrc;
    return EntryStart::Decode(keep_ ? &stream_ : nullptr);
  }

  bool End(int index, const Status& outcome) override {
    KVX_FUZZ_CHECK(index == last_);
    ended_.push_back(index);
    if (keep_) {
      KVX_FUZZ_CHECK(bytes_.size() == size_ || (size_ != 0 && outcome.code == StatusCode::kWriteError));
    }
    return true;
  }

  // Checks the report's entry against the bytes kept for it.
  void CheckReported(const SalvagedEntry& entry, const DirectoryEntry& listed) const {
    uint64_t previous_end = 0;
    for (const LostRange& range : entry.lost) {
      KVX_FUZZ_CHECK(range.from < range.to && range.to <= entry.size);
      if (!range.uncertain) {
        KVX_FUZZ_CHECK(range.from >= previous_end);
        previous_end = range.to;
      }
    }
    if (entry.status == SalvageStatus::kOk) KVX_FUZZ_CHECK(entry.lost.empty());
    if (entry.status == SalvageStatus::kDamaged) KVX_FUZZ_CHECK(!entry.lost.empty());
    (void)listed;
  }

  const std::vector<int>& ended() const { return ended_; }
  std::vector<uint8_t> bytes_;  // of the entry being written, kept to check it when it ends
  uint64_t size_ = 0;
  uint32_t crc_ = 0;

 private:
  class Keep : public QovStream {
   public:
    explicit Keep(CheckingSink* sink) : sink_(sink) {}
    uint32_t Read(void*, uint32_t) override { return 0; }
    uint32_t Write(const void* data, uint32_t count) override {
      // Nothing beyond the entry's size ever arrives.
      KVX_FUZZ_CHECK(sink_->bytes_.size() + count <= sink_->size_);
      const auto* bytes = static_cast<const uint8_t*>(data);
      sink_->bytes_.insert(sink_->bytes_.end(), bytes, bytes + count);
      return count;
    }
    int Seek(uint64_t) override { return 0; }
    uint64_t Tell() override { return sink_->bytes_.size(); }

   private:
    CheckingSink* sink_;
  };

  bool keep_;
  int last_ = -1;
  Keep stream_{this};
  std::vector<int> ended_;
};

// Keeps every entry whole so the report can be checked against the bytes afterwards.
class KeepingSink : public CheckingSink {
 public:
  KeepingSink() : CheckingSink(true) {}
  bool End(int index, const Status& outcome) override {
    CheckingSink::End(index, outcome);
    kept_[index] = bytes_;
    return true;
  }
  std::map<int, std::vector<uint8_t>> kept_;
};

// Keeps the stream being written, checks each as it ends.
class CheckingStreams : public StreamOutput, public QovStream {
 public:
  QovStream* Begin(uint64_t) override {
    bytes_.clear();
    return this;
  }
  bool End(const RecoveredStream& stream) override {
    KVX_FUZZ_CHECK(stream.archive_from < stream.archive_to);
    KVX_FUZZ_CHECK(bytes_.size() == stream.size);
    uint64_t previous_end = 0;
    for (const LostRange& range : stream.lost) {
      KVX_FUZZ_CHECK(range.from >= previous_end && range.from <= range.to &&
                     range.to <= stream.size);
      KVX_FUZZ_CHECK(range.archive_from >= stream.archive_from &&
                     range.archive_to <= stream.archive_to);
      previous_end = range.to;
      KVX_FUZZ_CHECK(std::all_of(bytes_.begin() + static_cast<std::ptrdiff_t>(range.from),
                                 bytes_.begin() + static_cast<std::ptrdiff_t>(range.to),
                                 [](uint8_t b) { return b == 0; }));
    }
    return true;
  }
  uint32_t Read(void*, uint32_t) override { return 0; }
  uint32_t Write(const void* data, uint32_t count) override {
    const auto* bytes = static_cast<const uint8_t*>(data);
    bytes_.insert(bytes_.end(), bytes, bytes + count);
    return count;
  }
  int Seek(uint64_t) override { return 0; }
  uint64_t Tell() override { return bytes_.size(); }

 private:
  std::vector<uint8_t> bytes_;
};

// The scan as `--salvage` runs it on a file whose directory does not read.
void FuzzScan(const std::string& archive, bool seed_password) {
  QovFileStream file;
  KVX_FUZZ_CHECK(file.OpenRead(archive));
  uint64_t size = 0;
  KVX_FUZZ_CHECK(platform::GetFileSize(file.GetHandle(), &size));
  StreamScanOptions options;
  options.key = seed_password ? std::string(engine_options::kPasswordText)
                              : std::string(container::kDefaultKey);
  CheckingStreams output;
  StreamScanReport report;
  KVX_FUZZ_CHECK(RecoverStreams(file, size, options, output, &report));
  // The streams of one pass lie apart: no block is scanned into twice.
  for (bool enciphered : {false, true}) {
    uint64_t previous_end = 0;
    for (const RecoveredStream& stream : report.streams) {
      if (stream.enciphered != enciphered) continue;
      KVX_FUZZ_CHECK(stream.archive_from >= previous_end && stream.archive_to <= size);
      previous_end = stream.archive_to;
    }
  }
}

}  // namespace

int FuzzSalvage(const uint8_t* data, size_t size) {
  InputReader input(data, size);
  const uint8_t options = input.Byte();
  const std::string archive = WriteScratchFile("salvage_input.kvx", input.rest(), input.rest_size());

  QovKVXArchive engine;
  engine.SetArchivePath(archive);
  if (options & engine_options::kPassword) {
    engine.SetPasswordEnabled(1);
    if (options & engine_options::kSeedPassword) engine.SetPassword(engine_options::kPasswordText);
  }
  FuzzScan(archive, (options & engine_options::kSeedPassword) != 0);
  KVX_FUZZ_CHECK(engine.AllocateBuffers());
  if (!engine.Open()) return 0;
  const int count = engine.GetEntryCount();
  uint64_t claimed = 0;
  std::vector<int> every;
  for (int i = 0; i < count; ++i) {
    claimed += std::min(engine.GetEntrySize(i), kExtractionBudget + 1);
    every.push_back(i);
  }
  if (claimed > kExtractionBudget) return 0;

  KeepingSink keeping;
  SalvageReport kept_report;
  const bool kept_completed = engine.SalvageEntries(every, keeping, &kept_report).ok();
  CheckingSink dropping(false);
  SalvageReport dropped_report;
  const bool dropped_completed = engine.SalvageEntries(every, dropping, &dropped_report).ok();

  // Nothing stops a salvage walk but its sink, and this one never does.
  KVX_FUZZ_CHECK(kept_completed && dropped_completed);
  KVX_FUZZ_CHECK(keeping.ended() == every && dropping.ended() == every);
  KVX_FUZZ_CHECK(kept_report.entries.size() == every.size());
  KVX_FUZZ_CHECK(dropped_report.entries.size() == every.size());
  QovCrc32 crc;
  for (size_t k = 0; k < every.size(); ++k) {
    const SalvagedEntry& entry = kept_report.entries[k];
    const SalvagedEntry& forecast = dropped_report.entries[k];
    KVX_FUZZ_CHECK(entry.index == every[k] && forecast.index == entry.index);
    KVX_FUZZ_CHECK(entry.status == forecast.status && entry.BytesLost() == forecast.BytesLost());
    DirectoryEntry listed;
    listed.EntryUnpackedSize = engine.GetEntrySize(entry.index);
    listed.EntryCrc = engine.GetEntryCrc(entry.index);
    keeping.CheckReported(entry, listed);
    const std::vector<uint8_t>& bytes = keeping.kept_[entry.index];
    const bool has_data = (engine.GetEntryAttributes(entry.index) & platform::kAttributeDirectory) == 0 &&
                          listed.EntryUnpackedSize != 0;
    if (has_data && entry.status == SalvageStatus::kOk && engine.IsChecksummed()) {
      KVX_FUZZ_CHECK(crc.Update(bytes.data(), static_cast<uint32_t>(bytes.size()), 0) == listed.EntryCrc);
    }
    for (const LostRange& range : entry.lost) {
      if (range.uncertain) continue;
      KVX_FUZZ_CHECK(std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(range.from),
                                 bytes.begin() + static_cast<std::ptrdiff_t>(range.to),
                                 [](uint8_t b) { return b == 0; }));
    }
  }
  return 0;
}

}  // namespace kvx::fuzz
