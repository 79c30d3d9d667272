// Every candidate block (a "KVXS" marker in the window with a plausible length) is checked
// in one front-to-back pass over the file in fixed-size chunks: the pass records the running
// CRC-32 at each candidate's start and checksum position, and a candidate's own CRC follows
// from the two by CRC combination. So a file packed with overlapping candidates costs one
// read of the file, not one read per candidate, and no block is ever held in memory whole.
// The first valid candidate in file order wins, exactly as if each were read and checked
// on its own.
#include "engine/sfx_locator.h"

#include <algorithm>
#include <vector>

#include "engine/container_format.h"
#include "io/little_endian.h"
#include "io/qov_crc32.h"

namespace kvx {

namespace c = container;

namespace {

constexpr uint32_t kPassChunkBytes = 65536;

struct Candidate {
  uint64_t start = 0;         // marker position
  uint64_t checksum_at = 0;   // start + length - 4
  uint32_t length = 0;
  uint32_t crc_to_start = 0;  // CRC-32 of the file's bytes before start
  uint32_t crc_to_checksum = 0;
  uint8_t stored[c::kSfxChecksumBytes] = {};
  enum State { kOpen, kValid, kInvalid } state = kOpen;
};

// A point of the pass: the running CRC is wanted at `position` (the candidate's start or its
// checksum), or the byte at `position` is the candidate's checksum byte number `byte`.
constexpr int kCrcAtStart = -2;
constexpr int kCrcAtChecksum = -1;

struct PassPoint {
  uint64_t position;
  uint32_t candidate;
  int byte;  // kCrcAtStart, kCrcAtChecksum or 0 to 3
  bool operator<(const PassPoint& other) const { return position < other.position; }
};

std::vector<Candidate> FindCandidates(const std::vector<uint8_t>& window, uint64_t file_size) {
  std::vector<Candidate> candidates;
  const size_t size = window.size();
  for (size_t i = 0; size >= c::kSfxHeaderBytes && i <= size - c::kSfxHeaderBytes; ++i) {
    if (LoadLe32(window.data() + i + c::kSfxMarkerOffset) != c::kMagicSfx) continue;
    const uint32_t length = LoadLe32(window.data() + i + c::kSfxLengthOffset);
    // A block that would run past the end of the file cannot be read whole.
    if (length < c::kSfxMinLength || length >= file_size || i + length > file_size) continue;
    Candidate candidate;
    candidate.start = i;
    candidate.length = length;
    candidate.checksum_at = i + length - c::kSfxChecksumBytes;
    candidates.push_back(candidate);
  }
  return candidates;
}

class CandidatePass {
 public:
  explicit CandidatePass(std::vector<Candidate>& candidates) : candidates_(candidates) {
    for (uint32_t k = 0; k < candidates.size(); ++k) {
      points_.push_back({candidates[k].start, k, kCrcAtStart});
      points_.push_back({candidates[k].checksum_at, k, kCrcAtChecksum});
      for (int b = 0; b < static_cast<int>(c::kSfxChecksumBytes); ++b)
        points_.push_back({candidates[k].checksum_at + b, k, b});
    }
    std::stable_sort(points_.begin(), points_.end());
  }

  // The first valid candidate's end, or 0.
  int32_t Run(SourceStream& file) {
    if (!file.Seek(0)) return 0;
    std::vector<uint8_t> chunk(kPassChunkBytes);
    uint64_t position = 0;  // file position of chunk[0]
    uint32_t crc = 0;       // CRC-32 of the file's bytes before position + in_crc
    size_t next = 0;
    while (next < points_.size()) {
      const uint32_t got = file.Read(chunk.data(), kPassChunkBytes);
      if (got == 0) break;  // the file ended early: what is still open cannot be read whole
      uint32_t in_crc = 0;
      for (; next < points_.size() && points_[next].position < position + got; ++next) {
        const uint32_t at = static_cast<uint32_t>(points_[next].position - position);
        crc = crc32_.Update(chunk.data() + in_crc, at - in_crc, crc);
        in_crc = at;
        Visit(points_[next], crc, chunk[at]);
        if (Decided()) return Result();
      }
      crc = crc32_.Update(chunk.data() + in_crc, got - in_crc, crc);
      position += got;
    }
    for (Candidate& candidate : candidates_)
      if (candidate.state == Candidate::kOpen) candidate.state = Candidate::kInvalid;
    return Result();
  }

 private:
  // `crc` covers the bytes before the point's position; `byte` is the byte at it.
  void Visit(const PassPoint& point, uint32_t crc, uint8_t byte) {
    Candidate& candidate = candidates_[point.candidate];
    if (point.byte == kCrcAtStart) {
      candidate.crc_to_start = crc;
      return;
    }
    if (point.byte == kCrcAtChecksum) {
      candidate.crc_to_checksum = crc;
      return;
    }
    candidate.stored[point.byte] = byte;
    if (point.byte + 1 == static_cast<int>(c::kSfxChecksumBytes)) {
      // CRC of the block's first length - 4 bytes, from the running CRCs at both ends.
      const uint32_t own_crc =
          candidate.crc_to_checksum ^
          crc32_.Combine(candidate.crc_to_start, 0, 0, candidate.checksum_at - candidate.start);
      candidate.state = own_crc == LoadLe32(candidate.stored) ? Candidate::kValid : Candidate::kInvalid;
    }
  }

  // True once the earliest candidate not found invalid has been found valid, or none is left.
  bool Decided() {
    while (first_open_ < candidates_.size() && candidates_[first_open_].state == Candidate::kInvalid)
      ++first_open_;
    return first_open_ == candidates_.size() || candidates_[first_open_].state == Candidate::kValid;
  }

  int32_t Result() {
    Decided();
    if (first_open_ == candidates_.size() || candidates_[first_open_].state != Candidate::kValid)
      return 0;
    const Candidate& found = candidates_[first_open_];
    return static_cast<int32_t>(found.start + found.length);
  }

  std::vector<Candidate>& candidates_;
  std::vector<PassPoint> points_;
  QovCrc32 crc32_;
  size_t first_open_ = 0;
};

}  // namespace

namespace {

int32_t LocateIn(SourceStream& file) {
  const uint64_t file_size = file.GetSize();
  const uint32_t window_size =
      static_cast<uint32_t>(std::min<uint64_t>(file_size, c::kSfxSearchWindow));
  if (window_size < c::kSfxMinLength || !file.Seek(0)) return 0;
  std::vector<uint8_t> window(window_size);
  window.resize(file.Read(window.data(), window_size));  // only what was read is scanned

  std::vector<Candidate> candidates = FindCandidates(window, file_size);
  if (candidates.empty()) return 0;
  return CandidatePass(candidates).Run(file);
}

template <typename Path>
int32_t LocateInFile(const Path& path) {
  int system_error = 0;
  const std::unique_ptr<SourceStream> file = FileSource(path)->OpenStream(&system_error);
  return file != nullptr ? LocateIn(*file) : 0;
}

}  // namespace

int32_t LocateArchiveOffset(const std::string& path) { return LocateInFile(path); }

int32_t LocateArchiveOffset(const std::u16string& path) { return LocateInFile(path); }

int32_t LocateArchiveOffset(SourceStream& input) { return LocateIn(input); }

}  // namespace kvx
