// Reads any byte range of any entry of an opened archive, decoding only the blocks the range
// covers. Each block stream (a non-solid entry, or a solid archive's one data area) gets a
// block table built from headers on first use; decoded blocks go into one small cache shared
// by all entries, so reading a solid archive in order decodes each block once, and any entry
// is at most its own blocks away. A block leaving that cache while entries in it are not read
// yet is kept packed (PackedBlockCache), without the bytes of entries already read through:
// entries of a solid archive read in any order then cost about one decode of each block too.
// Reads are safe from many threads at once; a worker thread, started with the first read
// ahead, decodes the blocks after a sequential read in advance.
#pragma once

#include <cstdint>
#include <memory>

#include "codec/block_error.h"
#include "engine/data_layout.h"

namespace kvx {

struct RandomAccessOptions {
  uint64_t memory_limit = 64ull << 20;  // decoders, decoded and packed blocks together
  int decoders = 2;                     // blocks decoded at once (about 8 MB each)
  // Blocks decoded ahead of a sequential read, at most: the window takes at most a quarter
  // of the limit. A deep window lets the worker run ahead while small files are read, so
  // that it is not behind when large ones come.
  int read_ahead_blocks = 8;
};

struct RangeRead {
  size_t bytes = 0;                      // bytes placed, from the start of the range
  BlockError error = BlockError::kNone;  // the block after them cannot be read or decoded
  bool crc_mismatch = false;             // the entry fails its CRC-32: none of it is given
};

class RandomAccessReader {
 public:
  // Null when the archive file cannot be opened or no memory is left for a decoder.
  static std::unique_ptr<RandomAccessReader> Create(ArchiveDataLayout layout,
                                                    const RandomAccessOptions& options);
  ~RandomAccessReader();  // stops the read-ahead worker
  RandomAccessReader(const RandomAccessReader&) = delete;
  RandomAccessReader& operator=(const RandomAccessReader&) = delete;

  // Up to `size` bytes of entry `entry` from `offset` (fewer only at the entry's end or at a
  // block that fails). `read_ahead`: the caller reads on sequentially, so the blocks after
  // the range are decoded ahead on the worker. An entry read from its start to its end
  // without a gap counts as read through: its bytes are no longer kept packed.
  // Every entry is checked by its CRC-32 as its blocks are decoded; once it fails, every
  // read of it fails. An entry up to 1 MiB is checked before its first byte is given (one
  // that cannot be, a block of it lost, fails every read); a larger one fails no later than
  // the read by which all of it has been read, and bytes of it may be given before then.
  RangeRead Read(int entry, uint64_t offset, uint8_t* out, size_t size, bool read_ahead);

  // Non-solid block tables take at most half of what the limit leaves for blocks kept
  // packed, and never less than this.
  static constexpr uint64_t kLeastTableBytes = 256u << 10;

  const ArchiveDataLayout& layout() const { return *layout_; }
  int decoders() const;
  size_t cache_slots() const;
  uint64_t table_bytes() const;  // what the block tables hold now
  // Memory one decoder takes; the cache gets what the limit leaves.
  static uint64_t DecoderBytes();

 private:
  struct State;
  explicit RandomAccessReader(std::unique_ptr<State> state);

  std::unique_ptr<State> state_;
  const ArchiveDataLayout* layout_;
};

}  // namespace kvx
