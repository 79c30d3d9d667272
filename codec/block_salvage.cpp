/*
 * Recovers a run of blocks from a damaged and possibly enciphered file. Recover walks the blocks
 * from run.begin, delivering each block that decodes and reporting lost stretches to the listener.
 * When it loses its place, Resynchronise scans ahead for a header that decodes and is followed by
 * another. ChainToEnd then adds up the headers from there to where the run may end, which fixes
 * the output offset of the found block. Blocks found between two gaps are kept aside and offered
 * to the listener by PlaceChain. Keystream follows the cipher position with one saved mark, so
 * moving back rarely needs a reseed. Probe checks headers cheaply and DecodeAt decodes fully.
 * FindChainStart, ChainFits and Resume search for where a chain starts or a run can go on.
 */
#include "codec/block_salvage.h"

#include <algorithm>
#include <cstring>

#include "codec/block_format.h"
#include "io/little_endian.h"

namespace kvx {
namespace {

// 1 MiB is scanned per window; keystream is skipped in 64 KiB steps; small reads go through a 64
// KiB cache.
constexpr uint32_t kScanChunk = 1u << 20;
constexpr uint32_t kSkipChunk = 1u << 16;
constexpr uint32_t kCacheBytes = 1u << 16;
constexpr uint32_t kCachedRead = 4096;  // reads up to this size go through the cache
// block_ is sized for the largest stored block with its header.
constexpr uint32_t kLargestBlock = block::kMaxStoredLength + block::kStoredHeaderBytes;

// Never asks the decoder to stop, so a salvage decode never ends with kBuffersReleased.
struct NoProgress : BlockProgressListener {
  bool OnBlockProgress(uint64_t) override { return true; }
};

// The first three magic bytes every block kind shares, and the fourth's range.
constexpr uint8_t kMagicLead[3] = {'K', 'V', 'J'};
// Needs at least four readable bytes at the pointer.
bool LooksLikeMagic(const uint8_t* bytes) {
  return bytes[0] == kMagicLead[0] && bytes[1] == kMagicLead[1] && bytes[2] == kMagicLead[2] &&
         bytes[3] >= '0' && bytes[3] <= '2';
}

// A place whose keystream position would fall before byte 0 holds no block of the run.
bool BeforeKeystream(const BlockRun& run, uint64_t position, int64_t shift) {
  // Unsigned subtraction then signed cast: base 1000, position 990, shift 5 gives -10 + 5 = -5, so
  // true. Unencrypted runs never fall before the keystream.
  return run.encrypted && static_cast<int64_t>(position - run.keystream_base) + shift < 0;
}

constexpr uint32_t kIndexBits = 20;

// Takes the top kIndexBits bits of the product, so the index is always below 2^20, the size of
// index_head_.
uint32_t TripleHash(const uint8_t* bytes) {
  const uint32_t triple = bytes[0] | (uint32_t{bytes[1]} << 8) | (uint32_t{bytes[2]} << 16);
  return (triple * 2654435761u) >> (32 - kIndexBits);
}

}  // namespace

// Restarts the keystream at position 0 and forgets the mark, since a mark from another key would
// be wrong.
void BlockSalvager::Keystream::Key(const std::string& key) {
  key_ = key;
  cipher_.SeedFromKey(key_);
  at_ = 0;
  marked_ = false;
}

// Going back restores the mark when it is at or before the target, and reseeds from the key
// otherwise. Going forward discards keystream in chunks, e.g. from 0 to 150000 in steps of 65536,
// 65536 and 18928.
void BlockSalvager::Keystream::MoveTo(uint64_t position) {
  if (position < at_) {
    if (marked_ && mark_at_ <= position) {
      cipher_ = mark_;
      at_ = mark_at_;
    } else {
      cipher_.SeedFromKey(key_);
      at_ = 0;
    }
  }
  uint8_t scratch[kSkipChunk];
  while (at_ < position) {
    // This relies on at_ not passing position; Apply advances at_ by exactly the bytes it uses.
    const uint32_t step = static_cast<uint32_t>(std::min<uint64_t>(position - at_, kSkipChunk));
    cipher_.Crypt(scratch, step);
    at_ += step;
  }
}

void BlockSalvager::Keystream::Apply(uint64_t position, uint8_t* data, uint32_t count) {
  MoveTo(position);
  cipher_.Crypt(data, count);
  at_ += count;
}

// Saves a copy of the cipher state at position, so later moves back to any point at or after it
// start from there.
void BlockSalvager::Keystream::MarkAt(uint64_t position) {
  MoveTo(position);
  mark_ = cipher_;
  mark_at_ = position;
  marked_ = true;
}

BlockSalvager::BlockSalvager(QovStream& file, uint64_t file_size)
    : file_(file), file_size_(file_size) {}

// Only the stage buffers report failure through the return value.
bool BlockSalvager::Allocate() {
  if (!buffers_.AllocateStageBuffers()) return false;
  block_.assign(kLargestBlock, 0);
  output_.assign(block::kMaxOutputLength, 0);
  window_.assign(kScanChunk + kHeaderBytes, 0);
  cache_.assign(kCacheBytes, 0);
  // Keystream for a whole scan window plus kShiftWindow on each side; index_next_ holds one chain
  // link per byte of it.
  stream_.assign(kScanChunk + kHeaderBytes + 2 * kShiftWindow, 0);
  index_head_.assign(size_t{1} << kIndexBits, -1);
  index_next_.assign(stream_.size(), -1);
  return true;
}

// Returns a shape that is not plausible when the header is short, the magic is unknown, a field is
// out of range, or the block would not fit in room.
BlockShape BlockSalvager::Probe(const uint8_t* header, uint32_t available, uint64_t room) {
  using namespace block;
  BlockShape shape;
  if (available < kStoredHeaderBytes) return shape;
  const uint32_t magic = LoadLe32(header + kMagicOffset);
  if (magic == kMagicStored) {
    const uint32_t length = LoadLe32(header + kOutputLengthOffset);
    // Summed in 64 bits, so a stored length near 4 GiB cannot wrap past room.
    if (length > kMaxStoredLength || kStoredHeaderBytes + uint64_t{length} > room) return shape;
    return BlockShape{true, false, kStoredHeaderBytes + length, length};
  }
  const uint32_t header_bytes = CodedBlockHeader::HeaderBytesFor(magic);
  if (header_bytes == 0 || available < header_bytes) return shape;
  CodedBlockHeader fields;
  if (fields.Parse(header) != BlockError::kNone) return shape;
  const uint32_t size = header_bytes + fields.StreamBytes();
  if (size > room) return shape;
  // Every literal lands in the output once, and the output starts with a literal.
  if (fields.TransformLength > fields.OutputLength) return shape;
  if (fields.OutputLength != 0 && fields.TransformLength == 0) return shape;
  return BlockShape{true, true, size, fields.OutputLength};
}

// Rejects any range reaching past the file size. Reads up to kCachedRead bytes refill a 64 KiB
// cache starting at the requested position; larger reads go straight to the file.
bool BlockSalvager::ReadAt(uint64_t position, uint8_t* buffer, uint32_t count) {
  if (position > file_size_ || count > file_size_ - position) return false;
  const auto cached = [&] {
    return position >= cache_start_ && position - cache_start_ + count <= cache_length_;
  };
  // The cache is refilled only on a miss. A failed refill empties it, so stale bytes are never
  // served.
  if (count <= kCachedRead && !cached()) {
    cache_start_ = position;
    cache_length_ = static_cast<uint32_t>(std::min<uint64_t>(cache_.size(), file_size_ - position));
    if (file_.Seek(position) == 0 || file_.Read(cache_.data(), cache_length_) != cache_length_) {
      cache_length_ = 0;
      return false;
    }
  }
  if (cached()) {
    std::memcpy(buffer, cache_.data() + (position - cache_start_), count);
    return true;
  }
  // A Seek result of 0 is taken as failure.
  return file_.Seek(position) != 0 && file_.Read(buffer, count) == count;
}

// Looks within window bytes of expected for a plausible header whose chain of headers covers
// exactly packed bytes and adds up to output. The nearest position wins, and the later one is
// tried first at equal distance: expected 100 and window 2 try 100, 101, 99, 102, 98.
bool BlockSalvager::FindChainStart(uint64_t expected, uint64_t window, uint64_t packed,
                                   uint64_t output, bool encrypted, const std::string& key,
                                   uint64_t* found) {
  const uint64_t from = expected > window ? expected - window : 0;
  if (from >= file_size_) return false;
  const uint32_t length = static_cast<uint32_t>(
      std::min<uint64_t>({2 * window + kHeaderBytes, file_size_ - from, window_.size()}));
  if (!ReadAt(from, window_.data(), length)) return false;
  // An entry's keystream starts at its first block: the first header's key bytes are known.
  uint8_t key_bytes[kHeaderBytes] = {};
  if (encrypted) {
    QovCipher cipher;
    cipher.SeedFromKey(key);
    cipher.Crypt(key_bytes, kHeaderBytes);
  }
  const auto fits = [&](uint64_t position) {
    if (position < from || position - from >= length) return false;
    const uint32_t i = static_cast<uint32_t>(position - from);
    uint8_t header[kHeaderBytes];
    const uint32_t available = std::min(length - i, kHeaderBytes);
    for (uint32_t b = 0; b < available; ++b) header[b] = window_[i + b] ^ key_bytes[b];
    return Probe(header, available, file_size_ - position).plausible &&
           ChainFits(position, packed, output, encrypted, key);
  };
  // A candidate outside the bytes read is rejected by fits, so positions near the file's ends need
  // no special case.
  for (uint64_t d = 0; d <= window; ++d) {
    if (fits(expected + d)) {
      *found = expected + d;
      return true;
    }
    if (d != 0 && d <= expected && fits(expected - d)) {
      *found = expected - d;
      return true;
    }
  }
  return false;
}

// Offset from the run's keystream base plus the shift: base 500, position 800 and shift -3 give
// 297.
uint64_t BlockSalvager::KeystreamPosition(const BlockRun& run, const Place& place) const {
  return static_cast<uint64_t>(static_cast<int64_t>(place.position - run.keystream_base) +
                               place.shift);
}

// With past_file_end, room is unlimited, so a header whose block the file's end cut short still
// counts as plausible.
BlockShape BlockSalvager::ProbeAt(const BlockRun& run, const Place& place, Keystream& keystream,
                                   bool past_file_end) {
  if (place.position >= file_size_ || BeforeKeystream(run, place.position, place.shift)) {
    return BlockShape{};
  }
  uint8_t header[kHeaderBytes];
  const uint32_t available =
      static_cast<uint32_t>(std::min<uint64_t>(kHeaderBytes, file_size_ - place.position));
  if (!ReadAt(place.position, header, available)) return BlockShape{};
  if (run.encrypted) keystream.Apply(KeystreamPosition(run, place), header, available);
  // Near the file's end fewer than kHeaderBytes are read, and Probe rejects a header cut too
  // short.
  return Probe(header, available, past_file_end ? ~uint64_t{0} : file_size_ - place.position);
}

// On success block_output_ points at the block's output: just past the header inside block_ for a
// stored block, or in output_ for a coded one.
BlockError BlockSalvager::DecodeAt(const BlockRun& run, const Place& place,
                                   const BlockShape& shape) {
  if (!ReadAt(place.position, block_.data(), shape.size)) return BlockError::kTruncated;
  if (run.encrypted) keystream_.Apply(KeystreamPosition(run, place), block_.data(), shape.size);
  if (!shape.coded) {
    // A stored block carries no check, so it always decodes; the caller must vouch for it.
    block_output_ = block_.data() + block::kStoredHeaderBytes;
    return BlockError::kNone;
  }
  NoProgress progress;
  uint32_t produced = 0;
  const BlockError error =
      decoder_.TryDecodeBlock(block_.data(), buffers_, output_.data(), progress, produced);
  if (error != BlockError::kNone) return error;
  block_output_ = output_.data();
  // A decode that leaves stream bytes or literals unused fails here, which rejects headers that
  // only look right.
  return decoder_.ExactCheck();
}

// Decides whether next can follow a block that brings the output to output_after.
bool BlockSalvager::Follows(const BlockRun& run, const Place& next, uint64_t output_after,
                            bool past_file_end) {
  // Once the run's output is reached, next must be a place where the run may end; with no ends_at,
  // any place will do.
  if (output_after == run.output_size) return !run.ends_at || run.ends_at(next.position);
  const BlockShape shape = ProbeAt(run, next, keystream_, past_file_end);
  return shape.plausible && shape.output <= run.output_size - output_after;
}

// Scans forward window by window from from.position and stops at the first candidate that decodes
// exactly and is followed by a plausible header or the run's end.
bool BlockSalvager::Resynchronise(const BlockRun& run, const Place& from, Place* found,
                                  BlockShape* shape, uint64_t scan_end) {
  // A candidate passed the cheap checks: decode it, and take it when the run goes on after it.
  auto accept = [&](uint64_t position, int64_t shift, const BlockShape& candidate) {
    const Place place{position, shift};
    if (DecodeAt(run, place, candidate) != BlockError::kNone) return false;
    const Place next{position + candidate.size, shift};
    // The next place is probed as well, so an isolated false header that happens to decode is not
    // taken.
    if (!(run.ends_at && run.ends_at(next.position)) &&
        !ProbeAt(run, next, keystream_).plausible) {
      return false;
    }
    *found = place;
    *shape = candidate;
    return true;
  };

  for (uint64_t start = from.position; start < std::min(file_size_, scan_end);
       start += kScanChunk) {
    // The run's scanned callback may stop the search at each window.
    if (run.scanned && !run.scanned(start)) return false;
    // Each window reads kHeaderBytes past the scanned span, so a candidate near its end still has
    // a whole header.
    const uint32_t length =
        static_cast<uint32_t>(std::min<uint64_t>(kScanChunk + kHeaderBytes, file_size_ - start));
    const uint32_t scan = std::min(length, kScanChunk);
    if (!ReadAt(start, window_.data(), length)) return false;
    const uint8_t* bytes = window_.data();
    if (!run.encrypted) {
      for (uint32_t i = 0; i < scan; ++i) {
        const void* hit = std::memchr(bytes + i, kMagicLead[0], scan - i);
        if (hit == nullptr) break;
        i = static_cast<uint32_t>(static_cast<const uint8_t*>(hit) - bytes);
        const uint32_t available = std::min(length - i, kHeaderBytes);
        if (available < 4 || !LooksLikeMagic(bytes + i)) continue;
        const BlockShape candidate = Probe(bytes + i, available, file_size_ - start - i);
        if (candidate.plausible && accept(start + i, from.shift, candidate)) return true;
        // The decode above moved the file: the window stays valid, it is a copy.
      }
      continue;
    }
    // Keystream for every shift of every scanned byte, from one mark. A block starts with
    // "KVJ", so the keystream under a candidate's first three bytes is known: it is looked
    // up among the keystream's 3-byte strings nearby rather than tried shift by shift.
    const int64_t lowest = static_cast<int64_t>(start - run.keystream_base) + from.shift -
                           kShiftWindow;
    const uint64_t stream_start = static_cast<uint64_t>(std::max<int64_t>(lowest, 0));
    const uint32_t stream_length = length + 2 * kShiftWindow;
    // Zeroed first so that applying the cipher leaves the keystream itself in stream_.
    std::fill(stream_.begin(), stream_.begin() + stream_length, 0);
    // Marked before the keystream is used, so DecodeAt's moves back for each candidate restart
    // from here instead of reseeding.
    keystream_.MarkAt(stream_start);
    keystream_.Apply(stream_start, stream_.data(), stream_length);
    IndexKeystream(stream_length);
    for (uint32_t i = 0; i < scan; ++i) {
      const uint32_t available = std::min(length - i, kHeaderBytes);
      if (available < 4) break;
      // The keystream bytes that would turn the three bytes here into "KVJ"; only positions in the
      // index holding them are tried.
      const uint8_t want[3] = {static_cast<uint8_t>(bytes[i] ^ kMagicLead[0]),
                               static_cast<uint8_t>(bytes[i + 1] ^ kMagicLead[1]),
                               static_cast<uint8_t>(bytes[i + 2] ^ kMagicLead[2])};
      const int64_t here = static_cast<int64_t>(start + i - run.keystream_base);
      // Hash collisions are filtered out by LooksLikeMagic below.
      for (int32_t j = index_head_[TripleHash(want)]; j >= 0; j = index_next_[j]) {
        const uint64_t k = static_cast<uint64_t>(j);
        if (k + available > stream_length) continue;
        const int64_t shift = static_cast<int64_t>(stream_start + k) - here;
        // Only shifts within kShiftWindow of the current one are allowed.
        if (shift < from.shift - kShiftWindow || shift > from.shift + kShiftWindow) continue;
        const uint8_t* key = stream_.data() + k;
        uint8_t header[kHeaderBytes];
        for (uint32_t b = 0; b < available; ++b) header[b] = bytes[i + b] ^ key[b];
        if (!LooksLikeMagic(header)) continue;
        const BlockShape candidate = Probe(header, available, file_size_ - start - i);
        if (candidate.plausible && accept(start + i, shift, candidate)) return true;
      }
    }
  }
  return false;
}

// Builds hash chains over every 3-byte string in stream_; each chain starts at its latest
// position, so walks go from the highest offset down.
void BlockSalvager::IndexKeystream(uint32_t length) {
  std::fill(index_head_.begin(), index_head_.end(), -1);
  for (uint32_t k = 0; k + 3 <= length; ++k) {
    int32_t& head = index_head_[TripleHash(stream_.data() + k)];
    index_next_[k] = head;
    head = static_cast<int32_t>(k);
  }
}

// Follows headers without decoding until a place where the run may end. Without run.ends_at it can
// never succeed, since the walk ends at a header that fails.
bool BlockSalvager::ChainToEnd(const BlockRun& run, const Place& place, uint64_t room,
                               uint64_t* output, uint64_t* chain_end) {
  uint64_t sum = 0;
  Place at = place;
  while (true) {
    *chain_end = at.position;
    if (run.ends_at && run.ends_at(at.position)) {
      *output = sum;
      return true;
    }
    const BlockShape shape = ProbeAt(run, at, keystream_);
    // Subtracting before comparing keeps the sum from overflowing.
    if (!shape.plausible || shape.output > room - sum) return false;
    sum += shape.output;
    at.position += shape.size;
  }
}

// Finds a block from which the run can go on after an output of done. Its offset is the run's
// output size minus what the chain after it and the block itself produce.
bool BlockSalvager::Resume(const BlockRun& run, uint64_t from, int64_t shift, uint64_t done,
                           uint64_t scan_end, Resumption* resumed) {
  if (run.encrypted) keystream_.Key(run.key);
  Place at{from, shift};
  while (at.position < std::min(file_size_, scan_end)) {
    Place found;
    BlockShape shape;
    if (!Resynchronise(run, at, &found, &shape, scan_end)) return false;
    if (run.ends_at && run.ends_at(found.position)) return false;
    // Placed from the run's end, like a gap in Recover; found blocks that do not chain to the
    // end lie before another unreadable stretch, and the scan goes on after them.
    const Place next{found.position + shape.size, found.shift};
    uint64_t after = 0;
    uint64_t chain_end = next.position;
    if (run.encrypted) keystream_.MarkAt(KeystreamPosition(run, next));
    // Example: output size 10000, a found block of 1000 and 3000 after it place the block at 6000.
    if (shape.output <= run.output_size - done &&
        ChainToEnd(run, next, run.output_size - done - shape.output, &after, &chain_end)) {
      *resumed = Resumption{found.position, found.shift, run.output_size - after - shape.output};
      return true;
    }
    at = next;
  }
  return false;
}

// Stops at the first block that is not plausible, would pass limit, fails to decode, or is refused
// by take; end is the place after the last block taken.
BlockSalvager::Chain BlockSalvager::WalkChain(
    const BlockRun& run, const Place& start, uint64_t limit,
    const std::function<bool(const BlockShape&, const Place&)>& take) {
  Chain chain{start, start.position, 0};
  Place at = start;
  if (run.encrypted) keystream_.MarkAt(KeystreamPosition(run, at));
  while (at.position < limit) {
    const BlockShape shape = ProbeAt(run, at, keystream_);
    if (!shape.plausible || shape.size > limit - at.position ||
        DecodeAt(run, at, shape) != BlockError::kNone || !take(shape, at)) {
      break;
    }
    at.position += shape.size;
    chain.end = at.position;
    chain.output += shape.output;
  }
  return chain;
}

// Offers the listener every place, at most 64 of them, where the chain could start at a multiple
// of block_length and still end by to. For example, from 0, to 10000, block_length 2000 and output
// 3000 give 0, 2000, 4000 and 6000.
bool BlockSalvager::PlaceChain(const BlockRun& run, const Chain& chain, uint64_t from,
                               uint64_t to, uint32_t block_length, uint64_t gap_from,
                               uint64_t gap_to, RunListener& listener, bool* stopped) {
  constexpr size_t kMostCandidates = 64;
  if (block_length == 0 || chain.output > to - from) return false;
  std::vector<uint64_t> candidates;
  // A block_length of 0 would never advance, which is why it was rejected above.
  for (uint64_t at = from; at + chain.output <= to && candidates.size() < kMostCandidates;
       at += block_length) {
    candidates.push_back(at);
  }
  // The chain's blocks, streamed from the file again each time they are asked for.
  class Source : public ChainSource {
   public:
    Source(BlockSalvager& salvager, const BlockRun& run, const Chain& chain)
        : salvager_(salvager), run_(run), chain_(chain) {}
    // Walks and decodes the chain again for each request, and succeeds only if it reaches the
    // chain's end as before.
    bool Stream(const std::function<void(const uint8_t*, uint32_t)>& take) override {
      const Chain walked = salvager_.WalkChain(
          run_, chain_.start, chain_.end, [&](const BlockShape& shape, const Place&) {
            take(salvager_.block_output_, shape.output);
            return true;
          });
      return walked.end == chain_.end;
    }

   private:
    BlockSalvager& salvager_;
    const BlockRun& run_;
    const Chain& chain_;
  } source(*this, run, chain);
  const int chosen = listener.Place(candidates, chain.output, source);
  // An index outside the candidates places nothing, and the caller loses the whole gap.
  if (chosen < 0 || static_cast<size_t>(chosen) >= candidates.size()) return false;
  const uint64_t at = candidates[static_cast<size_t>(chosen)];
  // The stretch between the gap's start and the chosen place is lost.
  if (at > from) {
    listener.Lose(LostStretch{from, at, gap_from, chain.start.position, LossCause::kUnreadable,
                              BlockError::kNone});
  }
  uint64_t offset = at;
  const Chain walked = WalkChain(run, chain.start, chain.end,
                                 [&](const BlockShape& shape, const Place& place) {
    const RecoveredBlock block{offset, offset + shape.output, place.position,
                               place.position + shape.size};
    if (shape.output != 0 && !listener.Deliver(offset, block_output_, shape.output, block)) {
      *stopped = true;
      return false;
    }
    offset += shape.output;
    return true;
  });
  // A stop by the listener still counts as placed, so the caller does not lose the gap a second
  // time.
  if (*stopped) return true;
  if (walked.end != chain.end) {
    // Decoded a moment ago; a file that changed meanwhile loses the rest.
    listener.Lose(LostStretch{offset, to, walked.end, gap_to, LossCause::kUnreadable,
                              BlockError::kNone});
    return true;
  }
  // Output between the chain's end and to is lost, attributed to the bytes after the chain.
  if (to > offset) {
    listener.Lose(LostStretch{offset, to, chain.end, gap_to, LossCause::kUnreadable,
                              BlockError::kNone});
  }
  return true;
}

// Probe's room bound keeps every block inside the packed span, so the loop ends exactly at end and
// only the output sum is left to compare.
bool BlockSalvager::ChainFits(uint64_t start, uint64_t packed, uint64_t output, bool encrypted,
                              const std::string& key) {
  if (start > file_size_ || packed > file_size_ - start) return false;
  if (encrypted) chain_keystream_.Key(key);
  const uint64_t end = start + packed;
  uint64_t position = start;
  uint64_t sum = 0;
  while (position < end) {
    uint8_t header[kHeaderBytes];
    const uint32_t available =
        static_cast<uint32_t>(std::min<uint64_t>(kHeaderBytes, end - position));
    if (!ReadAt(position, header, available)) return false;
    // Keystream positions count from start, i.e. the chain is taken to begin at keystream position
    // 0.
    if (encrypted) chain_keystream_.Apply(position - start, header, available);
    const BlockShape shape = Probe(header, available, end - position);
    if (!shape.plausible || shape.output > output - sum) return false;
    sum += shape.output;
    position += shape.size;
  }
  // The headers must add up to exactly the expected output.
  return sum == output;
}

// out is the output offset reached, and at is the file place of the next block, with its keystream
// shift.
BlockSalvager::RunEnd BlockSalvager::Recover(const BlockRun& run, RunListener& listener) {
  if (run.encrypted) keystream_.Key(run.key);
  RunEnd end;
  Place at{run.begin, 0};
  uint64_t out = 0;
  // Set while the output position is unknown: from where the archive went wrong.
  bool in_gap = false;
  // The output of the run's first block: blocks other than the last produce as much, so a
  // chain found between two gaps may only lie at a multiple of it.
  uint32_t block_length = 0;
  // Blocks found between two gaps, kept aside until the gap after them is sized.
  Chain between;
  int chains_between = 0;
  uint64_t gap_from = 0;
  LossCause gap_cause = LossCause::kUnreadable;

  auto lose = [&](uint64_t from, uint64_t to, uint64_t archive_from, uint64_t archive_to,
                  LossCause cause, BlockError reason) {
    if (to > from) listener.Lose(LostStretch{from, to, archive_from, archive_to, cause, reason});
  };
  auto deliver = [&](uint64_t offset, const BlockShape& shape, const Place& place) {
    const RecoveredBlock block{offset, offset + shape.output, place.position,
                               place.position + shape.size};
    return shape.output == 0 || listener.Deliver(offset, block_output_, shape.output, block);
  };

  // Each pass either takes a block at at, or looks for one after a gap and sizes that gap.
  while (out < run.output_size) {
    if (!in_gap) {
      // Marked at each block, so probing and decoding it move the keystream back from the mark.
      if (run.encrypted && !BeforeKeystream(run, at.position, at.shift)) {
        keystream_.MarkAt(KeystreamPosition(run, at));
      }
      const BlockShape shape = ProbeAt(run, at, keystream_);
      // Taken from the first block; if that block is not plausible, block_length stays 0 and no
      // chain between gaps can be placed.
      if (out == 0 && shape.plausible) block_length = shape.output;
      if (shape.plausible && shape.output <= run.output_size - out) {
        const BlockError error = DecodeAt(run, at, shape);
        const Place next{at.position + shape.size, at.shift};
        // A stored block carries no check of its own: only the header after it vouches for
        // its length, even one whose block the file's end cut short.
        const bool vouched = shape.coded || Follows(run, next, out + shape.output, true);
        if (error == BlockError::kNone && vouched) {
          if (!deliver(out, shape, at)) {
            end.stopped = true;
            break;
          }
          out += shape.output;
          at = next;
          continue;
        }
        // The header holds where the next block follows it: only this block is lost.
        if (error != BlockError::kNone && Follows(run, next, out + shape.output)) {
          lose(out, out + shape.output, at.position, next.position, LossCause::kDamagedBlock,
               error);
          out += shape.output;
          at = next;
          continue;
        }
      }
      // The gap starts at the failed header; stepping one byte keeps the scan from finding the
      // same header again.
      in_gap = true;
      gap_from = at.position;
      gap_cause = at.position >= file_size_ ? LossCause::kMissing : LossCause::kUnreadable;
      at.position += 1;
    }

    Place found;
    BlockShape shape;
    // Nothing more found: a single chain kept from between the gaps may still be placed; otherwise
    // the rest of the output is lost.
    if (at.position >= file_size_ || !Resynchronise(run, at, &found, &shape)) {
      const LossCause cause =
          gap_cause == LossCause::kUnreadable && gap_from >= file_size_ ? LossCause::kMissing
                                                                        : gap_cause;
      // Blocks found before a gap that runs to the end may still be placed.
      const bool placed = chains_between == 1 && between.output != 0 &&
                          PlaceChain(run, between, out, run.output_size, block_length, gap_from,
                                     file_size_, listener, &end.stopped);
      if (end.stopped) break;
      // A gap that began at or past the file's end is reported as missing, not unreadable.
      if (!placed) lose(out, run.output_size, gap_from, file_size_, cause, BlockError::kNone);
      at.position = file_size_;
      break;
    }
    if (run.ends_at && run.ends_at(found.position)) {
      // What was found is where the run may end (the next entry's blocks): the rest of the
      // run is lost, and it ends there.
      lose(out, run.output_size, gap_from, found.position, gap_cause, BlockError::kNone);
      out = run.output_size;
      in_gap = false;
      at = found;
      break;
    }
    // Size the gap: the blocks from here on must end where the run may end, so what they
    // produce fixes where this one starts.
    const Place next{found.position + shape.size, found.shift};
    uint64_t after = 0;
    uint64_t chain_end = next.position;
    if (run.encrypted) keystream_.MarkAt(KeystreamPosition(run, next));
    // The found block must fit in the output still to come, and the headers after it must reach
    // the run's end.
    const bool sized = shape.output <= run.output_size - out &&
                       ChainToEnd(run, next, run.output_size - out - shape.output, &after,
                                  &chain_end);
    if (!sized) {
      // Found, but not placeable from the run's end: another gap follows. The blocks that
      // decode exactly are kept aside until that gap is sized; the listener may then confirm
      // their place. The scan goes on after them: a damaged block's stated size may reach
      // past the start of the next good one.
      const Chain chain = WalkChain(run, found, chain_end, [](const BlockShape&, const Place&) {
        return true;
      });
      // Only the first such chain is kept; it is offered to the listener only when it was the only
      // one between the two gaps.
      if (chains_between++ == 0) between = chain;
      gap_cause = LossCause::kUnplaced;
      at = Place{std::max(chain.end, next.position), found.shift};
      continue;
    }
    // The found block's output offset is fixed from the end, e.g. output size 10000, 3000 after it
    // and a block of 1000 give 6000.
    const uint64_t place_at = run.output_size - after - shape.output;
    bool placed = false;
    if (chains_between == 1 && between.output != 0) {
      placed = PlaceChain(run, between, out, place_at, block_length, gap_from, found.position,
                          listener, &end.stopped);
      if (end.stopped) break;
      // The chain's decoding took the buffers: the block found after it is decoded again.
      if (DecodeAt(run, found, shape) != BlockError::kNone) break;
    }
    chains_between = 0;
    // Unless a chain was placed in it, the whole gap up to the found block is lost with its
    // recorded cause.
    if (!placed) lose(out, place_at, gap_from, found.position, gap_cause, BlockError::kNone);
    in_gap = false;
    if (!deliver(place_at, shape, found)) {
      end.stopped = true;
      break;
    }
    out = place_at + shape.output;
    at = next;
  }
  end.position = at.position;
  // Complete only when the run was not stopped, all output was covered, no gap is open, and the
  // final place is one where the run may end.
  end.complete = !end.stopped && out == run.output_size && !in_gap &&
                 (!run.ends_at || run.ends_at(at.position));
  return end;
}

}  // namespace kvx
