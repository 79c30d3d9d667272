// Recovers what a damaged run of data blocks still holds. Blocks decode independently and
// state their lengths, so a block whose body is damaged is stepped over by its header, and
// where headers are damaged or bytes were cut out or put in, the run is resynchronised at
// the next block that decodes exactly and is followed by another. Encrypted runs follow the
// keystream by byte offset; after a resynchronisation a small window of keystream shifts is
// searched, since bytes cut out or put in move the data against the keystream.
//
// Cost stays linear in the bytes scanned: a candidate block is decoded only after its header
// passed the cheap checks, each candidate is decoded at most once, and the inside of an
// accepted block is never scanned. Memory is fixed: the work buffers, one block, one window.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "codec/block_decoder.h"
#include "codec/block_error.h"
#include "codec/work_buffers.h"
#include "crypto/qov_cipher.h"
#include "io/qov_stream.h"

namespace kvx {

// The blocks of one run: a solid archive's data area, or the data of one entry.
struct BlockRun {
  uint64_t begin = 0;        // file position of the first block
  uint64_t output_size = 0;  // bytes the run produces in all, as the directory says
  bool encrypted = false;
  std::string key;              // the keystream's key string when encrypted
  uint64_t keystream_base = 0;  // file position that keystream byte 0 belongs to
  // True where the run may end once its output is complete (the data area's end, or where
  // the next entry's blocks begin). Also sizes a gap: the blocks after it must end here.
  std::function<bool(uint64_t position)> ends_at;
  // When set, hears how far a scan has come; false stops it.
  std::function<bool(uint64_t position)> scanned;
};

enum class LossCause : uint8_t {
  kDamagedBlock,  // the header held, the block did not decode exactly (`reason` says why)
  kUnreadable,    // no block could be read here; the run was resynchronised after it
  kUnplaced,      // blocks found between two unreadable stretches, whose place is unknown
  kMissing,       // the archive ends, or nothing more could be found, before the run's end
};

// A stretch of a run's output that could not be recovered: run output offsets (`to`
// exclusive) and the archive bytes it came from.
struct LostStretch {
  uint64_t from = 0;
  uint64_t to = 0;
  uint64_t archive_from = 0;
  uint64_t archive_to = 0;
  LossCause cause = LossCause::kUnreadable;
  BlockError reason = BlockError::kNone;
};

// A block that decoded and passed the exact check.
struct RecoveredBlock {
  uint64_t output_from = 0;
  uint64_t output_to = 0;
  uint64_t archive_from = 0;
  uint64_t archive_to = 0;
};

// The decoded output of blocks found between two unreadable stretches, for their listener
// to judge where they belong.
class ChainSource {
 public:
  // Hands out the blocks' output in order; false when one of them no longer decodes.
  virtual bool Stream(const std::function<void(const uint8_t* data, uint32_t size)>& take) = 0;

 protected:
  ~ChainSource() = default;
};

// Receives a run's output in increasing output order.
class RunListener {
 public:
  // Good bytes at `offset` of the run's output; false stops the run.
  virtual bool Deliver(uint64_t offset, const uint8_t* data, uint32_t size,
                       const RecoveredBlock& block) = 0;
  virtual void Lose(const LostStretch& stretch) = 0;
  // Blocks found between two unreadable stretches produce `size` bytes, and each of
  // `candidates` (run output offsets) is a place they may have: the index of the one the
  // listener can confirm (by the checksums of what they hold), or -1 when it cannot tell.
  virtual int Place(const std::vector<uint64_t>& candidates, uint64_t size, ChainSource& chain) {
    (void)candidates, (void)size, (void)chain;
    return -1;
  }

 protected:
  ~RunListener() = default;
};

// Receives the streams a scan of a file without a directory finds: each stream begins at
// its first block, gets its output (and its damaged blocks' losses) at stream offsets from
// 0, and ends after its last block.
class StreamListener : public RunListener {
 public:
  virtual bool BeginStream(uint64_t position) = 0;  // false stops the scan
  virtual bool EndStream(uint64_t end_position, uint64_t output) = 0;

 protected:
  ~StreamListener() = default;
};

// What a header promises, found without decoding anything.
struct BlockShape {
  bool plausible = false;
  bool coded = false;
  uint32_t size = 0;    // bytes the block occupies
  uint32_t output = 0;  // bytes it produces
};

class BlockSalvager {
 public:
  // Keystream shifts searched on either side after a resynchronisation: bytes cut out or
  // put in up to this many are followed.
  static constexpr int64_t kShiftWindow = 65536;
  // A header's bytes: enough for every block kind.
  static constexpr uint32_t kHeaderBytes = block::kCodedFlagsHeaderBytes;

  explicit BlockSalvager(QovStream& file, uint64_t file_size);
  BlockSalvager(const BlockSalvager&) = delete;
  BlockSalvager& operator=(const BlockSalvager&) = delete;
  bool Allocate();  // the buffers; false when memory is short

  struct RunEnd {
    uint64_t position = 0;  // file position after the last block taken
    bool complete = false;  // the output is complete and the run ends where it may
    bool stopped = false;   // the listener said stop
  };
  RunEnd Recover(const BlockRun& run, RunListener& listener);

  // Finds every stream of blocks in the file from run.begin on, knowing nothing of what they
  // produce: a stream starts at a block that decodes exactly and is followed, and goes on
  // through the blocks chained after it (a damaged one whose header holds and is followed is
  // lost at its length); the scan resumes after its last block. `first_within`: bytes from
  // run.begin in which the first stream must start (an enciphered run's keystream origin is
  // only searched near where it was expected). False when the listener or `scanned` stopped.
  bool ScanStreams(const BlockRun& run, uint64_t first_within, StreamListener& listener);

  // Where a run goes on after a stretch that cannot be read, from `from` on (keystream shift
  // `shift` there, `done` bytes of output before it): the first place before `scan_end` where
  // a block decodes exactly and the headers chained after it run to where the run may end,
  // producing exactly what the run has left. Past the candidates' own decoding only headers
  // are read. False when no such place is left, or the run ends at the first one found.
  struct Resumption {
    uint64_t position = 0;  // the block's file position
    int64_t shift = 0;      // keystream position = position - keystream_base + shift
    uint64_t output = 0;    // its first output byte, counted from the run's start
  };
  bool Resume(const BlockRun& run, uint64_t from, int64_t shift, uint64_t done,
              uint64_t scan_end, Resumption* found);

  // True when the blocks chained by their headers from `start` (keystream byte 0 there when
  // encrypted) produce exactly `output` bytes and end exactly at start + packed.
  bool ChainFits(uint64_t start, uint64_t packed, uint64_t output, bool encrypted,
                 const std::string& key);

  // The nearest position to `expected` within `window` bytes either side where ChainFits
  // holds; false when there is none. Headers are probed from one read of the window.
  bool FindChainStart(uint64_t expected, uint64_t window, uint64_t packed, uint64_t output,
                      bool encrypted, const std::string& key, uint64_t* found);

  // The cheap checks of a header (`available` bytes of it; `room`: bytes from it to the
  // file's end): a known magic, lengths within the buffers and the room, a start index
  // below n, no more literals than output.
  static BlockShape Probe(const uint8_t* header, uint32_t available, uint64_t room);

 private:
  // Keystream bytes at any position, cheap to move forward and back to the last mark.
  class Keystream {
   public:
    void Key(const std::string& key);
    void Apply(uint64_t position, uint8_t* data, uint32_t count);  // XOR in place
    void MarkAt(uint64_t position);  // later positions from here on are cheap to reach
   private:
    void MoveTo(uint64_t position);
    std::string key_;
    QovCipher cipher_;
    uint64_t at_ = 0;
    QovCipher mark_;
    uint64_t mark_at_ = 0;
    bool marked_ = false;
  };

  // Where a candidate block lies and how it is enciphered.
  struct Place {
    uint64_t position = 0;
    int64_t shift = 0;  // keystream position = position - base + shift
  };
  // Small reads come from a cached window of the file, so probing headers costs no call to
  // the system each.
  bool ReadAt(uint64_t position, uint8_t* buffer, uint32_t count);
  // The header at place, deciphered; a shape that is not plausible when it cannot be read.
  // past_file_end: a block may run past the file's end.
  BlockShape ProbeAt(const BlockRun& run, const Place& place, Keystream& keystream,
                     bool past_file_end = false);
  // Reads and decodes the block at place (its shape known); kNone when it decoded exactly.
  BlockError DecodeAt(const BlockRun& run, const Place& place, const BlockShape& shape);
  // Whether a run at `next` goes on (a plausible block that fits) or may end there.
  bool Follows(const BlockRun& run, const Place& next, uint64_t output_after,
               bool past_file_end = false);
  // The next place after `from` where a block decodes exactly and is followed; its shape
  // and output are left as DecodeAt leaves them. False when none is left in the file.
  bool Resynchronise(const BlockRun& run, const Place& from, Place* found, BlockShape* shape,
                     uint64_t scan_end = ~uint64_t{0});
  // Output of the blocks chained by headers from `place` up to a point where the run may
  // end; false when the chain breaks first or outgrows `room`.
  bool ChainToEnd(const BlockRun& run, const Place& place, uint64_t room, uint64_t* output,
                  uint64_t* chain_end);
  // Blocks between two unreadable stretches: from `start`, those that decode exactly.
  struct Chain {
    Place start;
    uint64_t end = 0;     // file position after its last block
    uint64_t output = 0;  // bytes it produces
  };
  // Decodes the blocks chained from chain.start up to `limit` while each decodes exactly,
  // handing each to `take` (its output where DecodeAt leaves it); the chain's extent.
  Chain WalkChain(const BlockRun& run, const Place& start, uint64_t limit,
                  const std::function<bool(const BlockShape&, const Place&)>& take);
  // Places `chain` in the run's output [from, to) at a multiple of `block_length` after
  // `from`, where the listener confirms it: the stretches on either side lost (archive bytes
  // from gap_from to the chain, and from it to gap_to), the chain's blocks delivered. False
  // when no place is confirmed (nothing was handed out) or the listener stopped (*stopped).
  bool PlaceChain(const BlockRun& run, const Chain& chain, uint64_t from, uint64_t to,
                  uint32_t block_length, uint64_t gap_from, uint64_t gap_to,
                  RunListener& listener, bool* stopped);
  uint64_t KeystreamPosition(const BlockRun& run, const Place& place) const;
  // Chains every keystream position of stream_[0, length) under its first three bytes.
  void IndexKeystream(uint32_t length);

  QovStream& file_;
  uint64_t file_size_;
  WorkBuffers buffers_;
  BlockDecoder decoder_;
  std::vector<uint8_t> block_;    // one whole block, stored blocks included
  std::vector<uint8_t> output_;   // a decoded block's output
  std::vector<uint8_t> window_;   // scanned bytes
  std::vector<uint8_t> cache_;    // file bytes from cache_start_
  uint64_t cache_start_ = 0;
  uint32_t cache_length_ = 0;
  std::vector<uint8_t> stream_;   // keystream for the scanned bytes
  std::vector<int32_t> index_head_;  // by hash of three keystream bytes: the last position
  std::vector<int32_t> index_next_;  // by position: the one before with the same hash
  Keystream keystream_;           // the run's
  Keystream chain_keystream_;     // for ChainFits, which runs inside a run's checks
  const uint8_t* block_output_ = nullptr;
};

}  // namespace kvx
