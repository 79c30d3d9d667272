/*
 * Builds the map from output offsets to stored blocks, for one entry or for a solid archive's
 * single stream, lazily and in stream order. Locate calls ScanNext block by block until the
 * requested output position is covered, then binary-searches the spans. For encrypted data a scan
 * keystream follows the file position. Each block after the first keeps a copy of that keystream
 * as it was at the block's start, so the block can be deciphered alone. A bad header makes Resume
 * look for the next usable block and record the output in between as lost spans. Once scanning
 * ends, the key is wiped.
 */
#include "engine/block_table.h"

#include <algorithm>

#include "codec/block_decoder.h"
#include "codec/block_format.h"
#include "codec/block_salvage.h"
#include "engine/password_keys.h"
#include "io/little_endian.h"

namespace kvx {

BlockStreamSource StreamSourceOf(const ArchiveDataLayout& layout, int entry) {
  BlockStreamSource source;
  source.encrypted = layout.encrypted;
  if (layout.solid) {
    source.file_position = layout.data_start;
    // Chosen so that file_position + stored_bytes comes to UINT64_MAX without overflowing; a solid
    // stream has no stored limit of its own.
    source.stored_bytes = UINT64_MAX - layout.data_start;
    source.output_bytes = layout.solid_bytes;
    source.stated_end = layout.data_start;
    for (const EntryData& data : layout.entries) source.stated_end += data.stored_bytes;
  } else {
    const EntryData& data = layout.entries[static_cast<size_t>(entry)];
    source.file_position = data.file_position;
    source.stored_bytes = data.stored_bytes;
    source.stated_end = data.file_position + data.stored_bytes;
    source.output_bytes = data.size;
    // A separate entry is bounded by its own stored bytes and is raw when the archive is not
    // compressed.
    source.raw = !layout.compressed;
  }
  return source;
}

std::string StreamKeyOf(const ArchiveDataLayout& layout, int entry) {
  if (!layout.encrypted) return std::string();
  // A separate entry's key is the archive key followed by its name; a solid stream uses the
  // archive key alone.
  return layout.solid ? layout.key : layout.key + layout.names[static_cast<size_t>(entry)];
}

BlockTable::BlockTable(const BlockStreamSource& source, const std::string& key)
    : source_(source), next_file_position_(source.file_position) {
  if (source_.encrypted) {
    scan_keystream_ = std::make_unique<QovCipher>();
    scan_keystream_->SeedFromKey(key);
    key_ = key;
  }
}

BlockTable::~BlockTable() { WipeSecret(&key_); }

// Estimated memory held: the object, the vectors' capacity, one cipher per kept keystream plus the
// scan cipher, and the key's capacity.
uint64_t BlockTable::memory_bytes() const {
  return sizeof(*this) + spans_.capacity() * sizeof(BlockSpan) +
         keystreams_.capacity() * sizeof(keystreams_[0]) +
         (keystreams_.size() + (scan_keystream_ != nullptr ? 1 : 0)) * sizeof(QovCipher) +
         key_.capacity();
}

void BlockTable::SkipKeystream(uint64_t bytes) {
  // Advances the keystream by enciphering scratch bytes in pieces of at most 4096, keeping
  // scan_keystream_at_ in step; the scratch contents are never used.
  uint8_t scratch[4096];
  while (bytes > 0) {
    const uint32_t piece = static_cast<uint32_t>(std::min<uint64_t>(bytes, sizeof scratch));
    scan_keystream_->Crypt(scratch, piece);
    scan_keystream_at_ += piece;
    bytes -= piece;
  }
}

BlockError BlockTable::ScanHeader(QovFileStream& file, uint64_t* block_bytes,
                                  uint32_t* output_length, uint32_t* deciphered) {
  using namespace block;
  const uint64_t stored_end = source_.file_position + source_.stored_bytes;
  uint8_t header[kCodedFlagsHeaderBytes];
  // Reads and deciphers count header bytes in place and refuses reads past the stored end;
  // deciphered lets the caller skip only the rest of the block.
  auto read = [&](uint32_t offset, uint32_t count) {
    if (next_file_position_ + offset + count > stored_end) return false;
    if (file.Read(header + offset, count) != count) return false;
    if (source_.encrypted) {
      scan_keystream_->Crypt(header + offset, count);
      scan_keystream_at_ += count;
    }
    *deciphered += count;
    return true;
  };
  if (!file.Seek(next_file_position_) || !read(0, kStoredHeaderBytes)) return BlockError::kTruncated;
  const uint32_t magic = LoadLe32(header + kMagicOffset);
  if (magic == kMagicStored) {
    *output_length = LoadLe32(header + kOutputLengthOffset);
    if (*output_length > kMaxStoredLength) return BlockError::kLengthOverCapacity;
    *block_bytes = kStoredHeaderBytes + uint64_t{*output_length};
  } else if (const uint32_t header_bytes = CodedBlockHeader::HeaderBytesFor(magic); header_bytes != 0) {
    if (!read(kStoredHeaderBytes, header_bytes - kStoredHeaderBytes)) return BlockError::kTruncated;
    CodedBlockHeader fields;
    // Only the lengths matter here: a block whose other fields are wrong still has a place,
    // and fails alone when it is decoded.
    const BlockError error = fields.Parse(header);
    if (error != BlockError::kNone && error != BlockError::kPrimaryIndexOutOfRange) return error;
    *output_length = fields.OutputLength;
    *block_bytes = header_bytes + uint64_t{fields.StreamBytes()};
  } else {
    // Decoding would step over these eight bytes and go on; the block found again after
    // them lies where that leads when nothing is wrong, and skips damage when something is.
    return BlockError::kUnknownMagic;
  }
  // Checks the whole block, so a header that fits with a body running past the stored end counts
  // as truncated.
  if (next_file_position_ + *block_bytes > stored_end) return BlockError::kTruncated;
  return BlockError::kNone;
}

bool BlockTable::ScanNext(QovFileStream& file) {
  // After a stop or once the output is complete, the scan stays ended.
  if (stopped_ != BlockError::kNone || next_output_ >= source_.output_bytes) {
    EndScan();
    return false;
  }
  // The keystream here, kept when this turns out to be a block after the first.
  std::unique_ptr<QovCipher> at_start;
  // The first block starts with the freshly seeded keystream, so no copy is kept and its span gets
  // a null keystream.
  if (source_.encrypted && scan_keystream_at_ != 0) {
    at_start = std::make_unique<QovCipher>(*scan_keystream_);
  }
  uint64_t block_bytes = 0;
  uint32_t output_length = 0;
  uint32_t deciphered = 0;  // header bytes the keystream has advanced over already
  BlockError error = BlockError::kNone;
  if (source_.raw) {
    // Raw data are cut into pieces of kRawPieceBytes, the last one shorter.
    output_length = static_cast<uint32_t>(
        std::min<uint64_t>(kRawPieceBytes, source_.output_bytes - next_output_));
    block_bytes = output_length;
    if (next_file_position_ + block_bytes > source_.file_position + source_.stored_bytes) {
      error = BlockError::kTruncated;
    }
  } else {
    error = ScanHeader(file, &block_bytes, &output_length, &deciphered);
    // A block may not produce more than the output still owed.
    if (error == BlockError::kNone && output_length > source_.output_bytes - next_output_) {
      error = BlockError::kBlockPastEntryEnd;
    }
  }
  if (error != BlockError::kNone) {
    // Raw data have no headers to find again.
    if (!source_.raw && Resume(file, error)) return true;
    stopped_ = error;
    EndScan();
    return false;
  }
  // Moves the keystream past the body bytes not yet deciphered, to the block's end.
  if (source_.encrypted) SkipKeystream(block_bytes - deciphered);
  // Empty blocks get no span, and their keystream copy is dropped.
  if (output_length != 0) {
    BlockSpan span{next_file_position_, next_output_, output_length, BlockError::kNone,
                   at_start.get()};
    // The span's raw pointer stays valid: the unique_ptr keeps the cipher in place when the vector
    // grows.
    if (at_start) keystreams_.push_back(std::move(at_start));
    spans_.push_back(span);
  }
  next_file_position_ += block_bytes;
  next_output_ += output_length;
  // Ending as soon as the output is complete wipes the key without waiting for another call.
  if (next_output_ >= source_.output_bytes) EndScan();
  return true;
}

void BlockTable::EndScan() {
  scan_keystream_.reset();
  WipeSecret(&key_);
  key_.shrink_to_fit();
}

// Searches from one byte past the failed position for a block that fits the stream; the run may
// end at the stated end or at the file's end.
bool BlockTable::Resume(QovFileStream& file, BlockError reason) {
  const uint64_t file_size = file.GetSize();
  const uint64_t stated_end = source_.stated_end;
  BlockSalvager salvager(file, file_size);
  if (!salvager.Allocate()) return false;
  BlockRun run{source_.file_position, source_.output_bytes, source_.encrypted, key_,
               source_.file_position,
               [stated_end, file_size](uint64_t position) {
                 return position == stated_end || position == file_size;
               },
               nullptr};
  const uint64_t scan_end = source_.file_position + source_.stored_bytes;
  BlockSalvager::Resumption found;
  const bool resumed =
      salvager.Resume(run, next_file_position_ + 1, shift_, next_output_, scan_end, &found);
  WipeSecret(&run.key);
  // A resumption that would move back in the output is rejected.
  if (!resumed || found.output < next_output_) return false;
  // The output up to the block found is lost, in spans a span's length can hold.
  while (next_output_ < found.output) {
    // Each lost span covers at most 2^31 bytes: 5 GiB lost becomes spans of 2, 2 and 1 GiB.
    const uint32_t length = static_cast<uint32_t>(
        std::min<uint64_t>(found.output - next_output_, uint64_t{1} << 31));
    spans_.push_back(BlockSpan{next_file_position_, next_output_, length, reason, nullptr});
    next_output_ += length;
  }
  next_file_position_ = found.position;
  shift_ = found.shift;
  if (source_.encrypted) {
    // The keystream offset is the found block's distance from the stream start plus the shift the
    // salvager reported.
    const uint64_t keystream_at =
        static_cast<uint64_t>(static_cast<int64_t>(found.position - source_.file_position) + shift_);
    // A keystream cannot run backwards, so it is reseeded from the key and advanced again from
    // zero.
    if (keystream_at < scan_keystream_at_) {
      scan_keystream_->SeedFromKey(key_);
      scan_keystream_at_ = 0;
    }
    SkipKeystream(keystream_at - scan_keystream_at_);
  }
  return true;
}

BlockTable::Located BlockTable::Locate(QovFileStream& file, uint64_t position) {
  Located located;
  while (position >= next_output_) {
    if (!ScanNext(file)) {
      // A scan that ends first reports why it stopped, or truncation when the output simply ran
      // out.
      located.error = stopped_ != BlockError::kNone ? stopped_ : BlockError::kTruncated;
      return located;
    }
  }
  // The last block starting at or before the position.
  auto after = std::upper_bound(spans_.begin(), spans_.end(), position,
                                [](uint64_t p, const BlockSpan& s) { return p < s.output_start; });
  // Spans cover the output contiguously from 0 and the position lies below next_output_, so after
  // is never begin and the index is valid.
  located.index = static_cast<size_t>(after - spans_.begin()) - 1;
  located.span = spans_[located.index];
  // A lost span carries the error that made it; other spans carry kNone.
  located.error = located.span.lost;
  return located;
}

}  // namespace kvx
