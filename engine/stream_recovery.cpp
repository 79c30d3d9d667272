#include "engine/stream_recovery.h"

#include <algorithm>

#include "codec/block_salvage.h"
#include "engine/container_format.h"
#include "io/little_endian.h"
#include "walk_support.h"

namespace kvx {

namespace {

constexpr uint32_t kZeroChunk = 1u << 16;
// An enciphered data area starts after the locator record or a leading directory, whose size
// is unknown: its keystream's origin is searched within the salvager's window of shifts
// around the first, and a block must decipher within this many bytes of the archive's start.
constexpr uint64_t kOriginSearch = 1u << 20;

// Writes each stream the scan finds to its output, zeros where blocks were lost.
class StreamWriter : public StreamListener {
 public:
  StreamWriter(uint64_t archive_offset, bool enciphered, StreamOutput& output,
               StreamScanReport& report)
      : archive_offset_(archive_offset), enciphered_(enciphered), output_(output),
        report_(report) {}

  int found() const { return found_; }

  bool BeginStream(uint64_t position) override {
    ++found_;
    stream_ = RecoveredStream{};
    stream_.archive_from = position - archive_offset_;
    stream_.enciphered = enciphered_;
    written_ = 0;
    target_ = output_.Begin(stream_.archive_from);
    return true;
  }

  bool Deliver(uint64_t offset, const uint8_t* data, uint32_t size,
               const RecoveredBlock&) override {
    FillTo(offset);
    Write(data, size);
    return true;
  }

  void Lose(const LostStretch& stretch) override {
    stream_.lost.push_back(LostRange{stretch.from, stretch.to,
                                     stretch.archive_from - archive_offset_,
                                     stretch.archive_to - archive_offset_, stretch.cause,
                                     stretch.reason, false});
  }

  bool EndStream(uint64_t end_position, uint64_t output) override {
    FillTo(output);
    stream_.archive_to = end_position - archive_offset_;
    stream_.size = output;
    if (!output_.End(stream_)) stream_.written = false;
    report_.streams.push_back(std::move(stream_));
    return true;
  }

 private:
  void FillTo(uint64_t offset) {
    static const uint8_t kZeros[kZeroChunk] = {};
    while (written_ < offset) {
      Write(kZeros, static_cast<uint32_t>(std::min<uint64_t>(offset - written_, kZeroChunk)));
    }
  }

  void Write(const uint8_t* data, uint32_t size) {
    if (target_ != nullptr && target_->Write(data, size) != size) stream_.written = false;
    written_ += size;
  }

  uint64_t archive_offset_;
  bool enciphered_;
  StreamOutput& output_;
  StreamScanReport& report_;
  RecoveredStream stream_;
  QovStream* target_ = nullptr;
  uint64_t written_ = 0;
  int found_ = 0;
};

// Where the locator record at `begin` puts the directory; 0 when there is none.
uint64_t LocatedDirectory(QovStream& file, uint64_t file_size, uint64_t begin) {
  uint8_t record[container::kLocatorRecordBytes];
  if (file_size - begin < sizeof record || !file.Seek(begin) ||
      file.Read(record, sizeof record) != sizeof record ||
      LoadLe32(record + container::kLocatorMagicOffset) != container::kMagicLocator) {
    return 0;
  }
  const uint64_t position = LoadLe64(record + container::kLocatorDirectoryPositionOffset);
  return position < file_size - begin ? begin + position : 0;
}

}  // namespace

uint64_t RecoveredStream::BytesLost() const {
  uint64_t sum = 0;
  for (const LostRange& range : lost) sum += range.to - range.from;
  return sum;
}

bool RecoverStreams(QovStream& file, uint64_t file_size, const StreamScanOptions& options,
                    StreamOutput& output, StreamScanReport* report) {
  BlockSalvager salvager(file, file_size);
  if (!salvager.Allocate()) return false;
  const uint64_t begin = std::min(options.archive_offset, file_size);
  // Both passes together make the progress's whole.
  int pass = 0;
  auto scanned = [&](uint64_t position) {
    return !options.progress ||
           options.progress(pass * file_size + position - begin, 2 * (file_size - begin)) != 0;
  };
  // A stream may end at the file's end, where a directory block begins, or where a locator
  // record that still reads puts the directory (which may be the part destroyed).
  const uint64_t located = LocatedDirectory(file, file_size, begin);
  auto ends_at = [&](uint64_t position) {
    return position == file_size || position == located ||
           DirectoryHeadAt(file, file_size, position);
  };

  BlockRun clear{begin, ~uint64_t{0}, false, "", begin, ends_at, scanned};
  StreamWriter clear_writer(options.archive_offset, false, output, *report);
  if (!salvager.ScanStreams(clear, ~uint64_t{0}, clear_writer)) return false;

  pass = 1;
  const uint64_t data_start = begin + container::kLocatorRecordBytes;
  BlockRun enciphered{data_start, ~uint64_t{0}, true, options.key, data_start, ends_at, scanned};
  StreamWriter enciphered_writer(options.archive_offset, true, output, *report);
  if (!salvager.ScanStreams(enciphered, kOriginSearch, enciphered_writer)) return false;
  std::stable_sort(report->streams.begin(), report->streams.end(),
                   [](const RecoveredStream& a, const RecoveredStream& b) {
                     return a.archive_from < b.archive_from;
                   });
  return true;
}

}  // namespace kvx
