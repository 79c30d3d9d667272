#include "engine/block_table.h"

#include <algorithm>

#include "codec/block_decoder.h"
#include "codec/block_format.h"
#include "io/little_endian.h"

namespace kvx {

BlockTable::BlockTable(const BlockStreamSource& source, const std::string& key)
    : source_(source), next_file_position_(source.file_position) {
  if (source_.encrypted) {
    scan_keystream_ = std::make_unique<QovCipher>();
    scan_keystream_->SeedFromKey(key);
  }
}

BlockTable::~BlockTable() = default;

uint64_t BlockTable::memory_bytes() const {
  return sizeof(*this) + spans_.capacity() * sizeof(BlockSpan) +
         keystreams_.capacity() * sizeof(keystreams_[0]) +
         (keystreams_.size() + (scan_keystream_ != nullptr ? 1 : 0)) * sizeof(QovCipher);
}

void BlockTable::SkipKeystream(uint64_t bytes) {
  uint8_t scratch[4096];
  while (bytes > 0) {
    const uint32_t piece = static_cast<uint32_t>(std::min<uint64_t>(bytes, sizeof scratch));
    scan_keystream_->Crypt(scratch, piece);
    bytes -= piece;
  }
}

BlockError BlockTable::ScanHeader(QovFileStream& file, uint64_t* block_bytes,
                                  uint32_t* output_length, uint32_t* deciphered) {
  using namespace block;
  const uint64_t stored_end = source_.file_position + source_.stored_bytes;
  uint8_t header[kCodedFlagsHeaderBytes];
  auto read = [&](uint32_t offset, uint32_t count) {
    if (next_file_position_ + offset + count > stored_end) return false;
    if (file.Read(header + offset, count) != count) return false;
    if (source_.encrypted) scan_keystream_->Crypt(header + offset, count);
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
    // An unknown magic produces nothing; decoding goes on with the next eight bytes.
    *output_length = 0;
    *block_bytes = kStoredHeaderBytes;
  }
  if (next_file_position_ + *block_bytes > stored_end) return BlockError::kTruncated;
  return BlockError::kNone;
}

bool BlockTable::ScanNext(QovFileStream& file) {
  if (stopped_ != BlockError::kNone || next_output_ >= source_.output_bytes) {
    scan_keystream_.reset();  // nothing more to scan
    return false;
  }
  // The keystream here, kept when this turns out to be a block after the first.
  std::unique_ptr<QovCipher> at_start;
  if (source_.encrypted && next_file_position_ != source_.file_position) {
    at_start = std::make_unique<QovCipher>(*scan_keystream_);
  }
  uint64_t block_bytes = 0;
  uint32_t output_length = 0;
  uint32_t deciphered = 0;  // header bytes the keystream has advanced over already
  if (source_.raw) {
    output_length = static_cast<uint32_t>(
        std::min<uint64_t>(kRawPieceBytes, source_.output_bytes - next_output_));
    block_bytes = output_length;
    if (next_file_position_ + block_bytes > source_.file_position + source_.stored_bytes) {
      stopped_ = BlockError::kTruncated;
    }
  } else {
    stopped_ = ScanHeader(file, &block_bytes, &output_length, &deciphered);
  }
  if (stopped_ != BlockError::kNone) return false;
  if (source_.encrypted) SkipKeystream(block_bytes - deciphered);
  if (output_length != 0) {
    BlockSpan span{next_file_position_, next_output_, output_length, at_start.get()};
    if (at_start) keystreams_.push_back(std::move(at_start));
    spans_.push_back(span);
  }
  next_file_position_ += block_bytes;
  next_output_ += output_length;
  return true;
}

BlockTable::Located BlockTable::Locate(QovFileStream& file, uint64_t position) {
  Located located;
  while (position >= next_output_) {
    if (!ScanNext(file)) {
      located.error = stopped_ != BlockError::kNone ? stopped_ : BlockError::kTruncated;
      return located;
    }
  }
  // The last block starting at or before the position.
  auto after = std::upper_bound(spans_.begin(), spans_.end(), position,
                                [](uint64_t p, const BlockSpan& s) { return p < s.output_start; });
  located.index = static_cast<size_t>(after - spans_.begin()) - 1;
  located.span = spans_[located.index];
  return located;
}

}  // namespace kvx
