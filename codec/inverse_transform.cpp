#include "codec/inverse_transform.h"

#include <algorithm>
#include <cstring>

#include "codec/block_format.h"

namespace kvx {
namespace {

// Each link holds the next row's index and, in its low byte, that row's last byte, so a step
// of the walk costs one random read. n <= 2^20 leaves the top bit free: it marks the links
// that lead to the first row of a segment.
constexpr uint32_t kStartMark = 1u << 31;
constexpr uint32_t kLinkMask = ~kStartMark;
constexpr uint32_t kByteBits = 8;

// The lane walk: the text is cut at evenly spaced rows into segments, and kLanes walks run in
// lockstep, each through one segment after another, so kLanes cache misses are in flight at
// once instead of one. Each segment is written to pieces of spare room and the segments are
// joined in text order at the end.
constexpr int kLanes = 12;
constexpr uint32_t kRoundSteps = 64;          // steps a lane takes between checks of its room
constexpr uint32_t kSegmentBytes = 8192;      // aimed-at segment length
constexpr uint32_t kMaxStarts = 256;          // evenly spaced starts, the primary row added
constexpr uint32_t kMaxSegments = 2 * kMaxStarts + kLanes;  // starts plus cuts at piece ends
constexpr uint32_t kPieceBytes = 16384;
constexpr uint32_t kLaneWalkMinimum = 16384;  // shorter blocks stay in the cache: one walk

struct Segment {
  const uint8_t* bytes;
  uint32_t length;
  uint32_t next;  // the segment that follows in the text
};

struct Lane {
  uint32_t row;     // the row whose link is followed next
  uint8_t* cursor;  // where its next byte goes
  uint8_t* room_end;
  uint32_t segment;
  bool parked;      // nothing left to walk: it follows links into a dummy buffer
};

// Piece k of the spare room: the sorted text (dead once the links are built), then `spare`.
class PiecePool {
 public:
  PiecePool(uint8_t* first, uint32_t first_bytes, uint8_t* second, uint32_t second_bytes)
      : first_(first),
        second_(second),
        first_pieces_(first_bytes / kPieceBytes),
        pieces_(first_pieces_ + second_bytes / kPieceBytes) {}

  // Null once every piece was handed out.
  uint8_t* Take() {
    if (next_ == pieces_) return nullptr;
    const uint32_t k = next_++;
    return k < first_pieces_ ? first_ + size_t{k} * kPieceBytes
                             : second_ + size_t{k - first_pieces_} * kPieceBytes;
  }

 private:
  uint8_t* first_;
  uint8_t* second_;
  uint32_t first_pieces_;
  uint32_t pieces_;
  uint32_t next_ = 0;
};

class LaneWalk {
 public:
  LaneWalk(const uint32_t* successors, uint32_t n, const uint32_t* starts, uint32_t start_count,
           uint32_t primary_start, PiecePool& pool)
      : successors_(successors),
        n_(n),
        starts_(starts),
        start_count_(start_count),
        primary_start_(primary_start),
        pool_(pool),
        segment_count_(start_count) {}

  // The literal stream into out; false when the links do not form one cycle through the
  // primary row of n steps (a damaged block) or the room ran out.
  bool Run(uint8_t* out) {
    for (Lane& lane : lanes_) {
      lane.cursor = pool_.Take();
      if (lane.cursor == nullptr) return false;
      lane.room_end = lane.cursor + kPieceBytes;
      lane.parked = false;
      if (!StartNext(lane)) Park(lane);
    }
    for (;;) {
      uint64_t walked = finished_bytes_;
      int active = 0;
      for (Lane& lane : lanes_) {
        if (lane.parked) {
          lane.cursor = parking_;
          continue;
        }
        ++active;
        walked += static_cast<uint32_t>(lane.cursor - segments_[lane.segment].bytes);
        if (static_cast<uint32_t>(lane.room_end - lane.cursor) < kRoundSteps && !Cut(lane)) {
          return false;
        }
      }
      if (active == 0) break;
      if (walked > n_) return false;  // links that never reach a start: not one cycle
      Round();
    }
    return Join(out);
  }

 private:
  void Round() {
    uint32_t row[kLanes];
    uint8_t* cursor[kLanes];
    for (int l = 0; l < kLanes; ++l) {
      row[l] = lanes_[l].row;
      cursor[l] = lanes_[l].cursor;
    }
    for (uint32_t step = 0; step < kRoundSteps; ++step) {
      // Unrolled, the lanes' rows and cursors stay in registers rather than in a stack array.
#pragma GCC unroll 12
      for (int l = 0; l < kLanes; ++l) {
        const uint32_t link = successors_[row[l]];
        *cursor[l]++ = static_cast<uint8_t>(link);
        row[l] = (link & kLinkMask) >> kByteBits;
        if (link & kStartMark) [[unlikely]] {
          lanes_[l].row = row[l];
          lanes_[l].cursor = cursor[l];
          ReachStart(lanes_[l]);
          row[l] = lanes_[l].row;
          cursor[l] = lanes_[l].cursor;
        }
      }
    }
    for (int l = 0; l < kLanes; ++l) {
      lanes_[l].row = row[l];
      lanes_[l].cursor = cursor[l];
    }
  }

  // The lane's link led to lane.row, the first row of another segment: its segment ends.
  void ReachStart(Lane& lane) {
    if (lane.parked) return;
    const uint32_t start = static_cast<uint32_t>(
        std::lower_bound(starts_, starts_ + start_count_, lane.row) - starts_);
    Finish(lane, start);
    if (!StartNext(lane)) Park(lane);
  }

  void Finish(Lane& lane, uint32_t next) {
    Segment& segment = segments_[lane.segment];
    segment.length = static_cast<uint32_t>(lane.cursor - segment.bytes);
    segment.next = next;
    finished_bytes_ += segment.length;
  }

  // The next start not yet walked, written on in the lane's current piece.
  bool StartNext(Lane& lane) {
    if (next_start_ == start_count_) return false;
    const uint32_t start = next_start_++;
    lane.segment = start;
    lane.row = starts_[start];
    segments_[start].bytes = lane.cursor;
    segments_[start].length = 0;
    return true;
  }

  void Park(Lane& lane) {
    lane.parked = true;
    lane.row = 0;
    lane.cursor = parking_;
  }

  // The lane's room ends: its segment is cut at the current row, the rest continues in a
  // new piece as a segment of its own.
  bool Cut(Lane& lane) {
    if (segment_count_ == kMaxSegments) return false;
    uint8_t* piece = pool_.Take();
    if (piece == nullptr) return false;
    const uint32_t rest = segment_count_++;
    Finish(lane, rest);
    lane.segment = rest;
    lane.cursor = piece;
    lane.room_end = piece + kPieceBytes;
    segments_[rest].bytes = piece;
    segments_[rest].length = 0;
    return true;
  }

  // The segments in text order from the primary row's, which must take n bytes in all and
  // come back to it.
  bool Join(uint8_t* out) const {
    uint32_t at = primary_start_;
    uint32_t written = 0;
    for (uint32_t count = 0; count < segment_count_; ++count) {
      const Segment& segment = segments_[at];
      if (segment.length > n_ - written) return false;
      std::memcpy(out + written, segment.bytes, segment.length);
      written += segment.length;
      at = segment.next;
      if (at == primary_start_) return written == n_;
    }
    return false;
  }

  const uint32_t* successors_;
  uint32_t n_;
  const uint32_t* starts_;
  uint32_t start_count_;
  uint32_t primary_start_;
  PiecePool& pool_;
  uint32_t segment_count_;
  uint32_t next_start_ = 0;
  uint64_t finished_bytes_ = 0;
  Lane lanes_[kLanes];
  Segment segments_[kMaxSegments];
  uint8_t parking_[kRoundSteps];
};

// Links for row i's byte; with starts (ascending, ended by a row no block has), the links
// that lead to a start carry the mark.
//
// The rows are cut into kParts contiguous parts, each placed by its own cursors: within a
// part a run of one byte value makes every placement wait on the previous one's cursor, and
// interleaving the parts keeps several such chains going at once. A value's rows from part q
// follow those from the parts before it, so the order is that of one pass.
constexpr uint32_t kParts = 4;

void BuildLinks(const uint8_t* in, uint32_t n, uint32_t* successors, const uint32_t* starts) {
  const uint32_t part = n / kParts;
  uint32_t first[kParts + 1];
  for (uint32_t q = 0; q <= kParts; ++q) first[q] = q * part;
  first[kParts] = n;

  uint32_t counts[kParts][256] = {};
  for (uint32_t i = 0; i < part; ++i) {
    for (uint32_t q = 0; q < kParts; ++q) ++counts[q][in[first[q] + i]];
  }
  for (uint32_t i = first[kParts - 1] + part; i < n; ++i) ++counts[kParts - 1][in[i]];

  uint32_t next[kParts][256];
  uint32_t smaller = 0;
  for (uint32_t v = 0; v < 256; ++v) {
    for (uint32_t q = 0; q < kParts; ++q) {
      next[q][v] = smaller;
      smaller += counts[q][v];
    }
  }

  const uint32_t* mark[kParts];
  for (uint32_t q = 0; q < kParts; ++q) {
    while (*starts < first[q]) ++starts;
    mark[q] = starts;
  }
  const auto place = [&](uint32_t q, uint32_t i, uint32_t start) {
    const uint8_t v = in[i];
    successors[next[q][v]++] = start | (i << kByteBits) | v;
  };
  const auto place_marked = [&](uint32_t q, uint32_t i) {
    const uint32_t start = i == *mark[q] ? kStartMark : 0;
    mark[q] += start >> 31;
    place(q, i, start);
  };
  // Stretches without a start take no check; the rows in between are few.
  for (uint32_t i = 0; i < part;) {
    uint32_t plain_end = part;
    for (uint32_t q = 0; q < kParts; ++q) plain_end = std::min(plain_end, *mark[q] - first[q]);
    for (; i < plain_end; ++i) {
      for (uint32_t q = 0; q < kParts; ++q) place(q, first[q] + i, 0);
    }
    if (i == part) break;
    for (uint32_t q = 0; q < kParts; ++q) place_marked(q, first[q] + i);
    ++i;
  }
  for (uint32_t i = first[kParts - 1] + part; i < n; ++i) place_marked(kParts - 1, i);
}

void WalkOnce(const uint32_t* successors, uint32_t n, uint32_t primary_index, uint8_t* out) {
  uint32_t link = successors[primary_index];
  for (uint32_t i = 0; i < n; ++i) {
    out[i] = static_cast<uint8_t>(link);
    link = successors[(link & kLinkMask) >> kByteBits];
  }
}

}  // namespace

BlockError InverseTransform(uint8_t* in, uint32_t n, uint32_t primary_index,
                            uint32_t* successors, uint8_t* out, uint8_t* spare) {
  if (n == 0) return BlockError::kNone;
  if (n > block::kMaxTransformLength) return BlockError::kLengthOverCapacity;
  if (primary_index >= n) return BlockError::kPrimaryIndexOutOfRange;

  const uint32_t no_row = ~uint32_t{0};
  if (spare == nullptr || n < kLaneWalkMinimum) {
    BuildLinks(in, n, successors, &no_row);
    WalkOnce(successors, n, primary_index, out);
    return BlockError::kNone;
  }

  // Evenly spaced start rows with the primary row among them, ascending.
  uint32_t starts[kMaxStarts + 2];
  uint32_t count = std::clamp<uint32_t>(n / kSegmentBytes, 2 * kLanes, kMaxStarts);
  for (uint32_t k = 0; k < count; ++k) {
    starts[k] = static_cast<uint32_t>(uint64_t{k} * n / count);
  }
  uint32_t* const primary = std::lower_bound(starts, starts + count, primary_index);
  if (primary == starts + count || *primary != primary_index) {
    std::memmove(primary + 1, primary, (starts + count - primary) * sizeof(uint32_t));
    *primary = primary_index;
    ++count;
  }
  starts[count] = no_row;

  BuildLinks(in, n, successors, starts);
  PiecePool pool(in, n, spare, block::kMaxOutputLength);
  LaneWalk walk(successors, n, starts, count, static_cast<uint32_t>(primary - starts), pool);
  // A damaged block may close its cycle early or leave rows out of it: then one walk from the
  // primary row, whatever it yields.
  if (!walk.Run(out)) WalkOnce(successors, n, primary_index, out);
  return BlockError::kNone;
}

}  // namespace kvx
