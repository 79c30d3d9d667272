// The blocks of one block stream (a non-solid entry's stored data, or the one data area of a
// solid archive), located from their headers alone, so that any output position leads
// straight to the one block that produces it. The table grows on demand: it reads headers
// only as far as the positions asked for, and never decodes a block. For encrypted data it
// keeps the keystream as it stands at each block's start, so a block deciphers on its own.
// A header that is refused does not end the table: the blocks after it are found again by
// the salvager, and the output between is marked lost, so only reads of it fail.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "codec/block_error.h"
#include "crypto/qov_cipher.h"
#include "engine/data_layout.h"
#include "io/qov_file_stream.h"

namespace kvx {

struct BlockSpan {
  uint64_t file_position = 0;  // the block's first stored byte (its header)
  uint64_t output_start = 0;   // its first output byte, counted from the stream's start
  uint32_t output_length = 0;
  // Not kNone: output that cannot be recovered (no block of it was found), and why.
  BlockError lost = BlockError::kNone;
  // Encrypted data: the keystream at file_position, or null for the stream's first block,
  // which starts with the keystream freshly keyed (no copy is kept of that).
  const QovCipher* keystream = nullptr;
};

struct BlockStreamSource {
  uint64_t file_position = 0;  // where the stream's stored data begin
  uint64_t stored_bytes = 0;   // how far they may run
  uint64_t output_bytes = 0;   // what the stream produces in all
  uint64_t stated_end = 0;     // where the directory says the stored data end
  bool raw = false;            // stored as they are, not as data blocks
  bool encrypted = false;
};

// The block stream that entry `entry`'s data lie in: its own, or a solid archive's one data
// area.
BlockStreamSource StreamSourceOf(const ArchiveDataLayout& layout, int entry);
// The key string that stream is enciphered with: the archive's key alone for the one solid
// stream, followed by the entry's stored name otherwise; empty when it is not enciphered.
std::string StreamKeyOf(const ArchiveDataLayout& layout, int entry);

class BlockTable {
 public:
  // Raw data are cut into pieces of this size, each read and deciphered on its own.
  static constexpr uint32_t kRawPieceBytes = 1048576;

  // `key`: the key string of an encrypted stream's keystream (not kept).
  BlockTable(const BlockStreamSource& source, const std::string& key);
  ~BlockTable();
  BlockTable(const BlockTable&) = delete;
  BlockTable& operator=(const BlockTable&) = delete;

  struct Located {
    BlockError error = BlockError::kNone;  // why the position cannot be reached
    size_t index = 0;                      // the block producing the position
    BlockSpan span;
  };

  // The block that produces output position `position` (below output_bytes), reading the
  // headers up to it through `file` when the table does not reach it yet. After a header that
  // is refused or cut short, the next block that decodes exactly and whose headers chain to
  // the stream's end is searched for; the output before it is a lost span (its reason is the
  // error for positions in it). When none is found the table stops there for good: positions
  // behind it report the reason. Not thread-safe: the owner serialises calls. Spans stay
  // valid while the table lives.
  Located Locate(QovFileStream& file, uint64_t position);

  // A block Locate has found before (index below blocks_known()).
  const BlockSpan& span(size_t index) const { return spans_[index]; }
  uint64_t output_bytes() const { return source_.output_bytes; }
  // What the table holds in memory; grows as blocks are found.
  uint64_t memory_bytes() const;
  size_t blocks_known() const { return spans_.size(); }

 private:
  // Reads one more header; false once the stream ended or stopped.
  bool ScanNext(QovFileStream& file);
  // The header at next_file_position_: the block's stored size and output, and how many of
  // its bytes were deciphered on the way.
  BlockError ScanHeader(QovFileStream& file, uint64_t* block_bytes, uint32_t* output_length,
                        uint32_t* deciphered);
  void SkipKeystream(uint64_t bytes);
  // Lets the scanning keystream and the key go: the stream is scanned to its end or stopped.
  void EndScan();
  // After a header refused for `reason`: goes on at the next block the salvager places, the
  // output up to it lost. False when no block is found.
  bool Resume(QovFileStream& file, BlockError reason);

  BlockStreamSource source_;
  std::vector<BlockSpan> spans_;
  // The keystream at the start of each encrypted span after the first; owned one by one so
  // the spans' pointers stay valid as the table grows.
  std::vector<std::unique_ptr<QovCipher>> keystreams_;
  uint64_t next_file_position_;
  uint64_t next_output_ = 0;
  // At next_file_position_, while an encrypted stream is being scanned; dropped at its end.
  std::unique_ptr<QovCipher> scan_keystream_;
  // Bytes scan_keystream_ has produced, and keystream position less file position at
  // next_file_position_ (moved by bytes cut out or put in before a block found again).
  uint64_t scan_keystream_at_ = 0;
  int64_t shift_ = 0;
  // The key string while an encrypted stream is being scanned, to find blocks again.
  std::string key_;
  BlockError stopped_ = BlockError::kNone;
};

}  // namespace kvx
