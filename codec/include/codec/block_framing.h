// Reads one data block's bytes in stream order: the 8-byte head, then a stored block's data
// or a coded block's remaining header and streams. The serial and the parallel decoders both
// frame blocks here, so both refuse the same headers with the same reasons.
#pragma once

#include <cstdint>

#include "codec/block_decoder.h"
#include "codec/block_format.h"
#include "codec/qov_exception.h"
#include "io/little_endian.h"

namespace kvx {

struct BlockFrame {
  bool coded = false;          // the whole block is in `block`, to be decoded
  uint32_t output_length = 0;  // bytes the block produces (0 for an unknown magic)
};

// `read(buffer, count)` reads exactly count bytes or throws. A stored block's data go to
// stored_output; a coded block's header and streams to block (block::kMaxBlockBytes). An
// unknown magic produces nothing and its 8 bytes stay consumed. A header whose lengths do
// not fit the buffers throws QovException code 5 with its reason, before anything more is read.
template <typename Read>
BlockFrame ReadBlockFrame(Read&& read, uint8_t* block, uint8_t* stored_output) {
  using namespace block;
  read(block, kStoredHeaderBytes);
  const uint32_t magic = LoadLe32(block + kMagicOffset);
  BlockFrame frame;
  if (magic == kMagicStored) {
    frame.output_length = LoadLe32(block + kOutputLengthOffset);
    if (frame.output_length > kMaxStoredLength) {
      throw QovException::Corrupt(BlockError::kLengthOverCapacity);
    }
    read(stored_output, frame.output_length);
    return frame;
  }
  const uint32_t header_bytes = CodedBlockHeader::HeaderBytesFor(magic);
  if (header_bytes == 0) return frame;
  read(block + kStoredHeaderBytes, header_bytes - kStoredHeaderBytes);
  CodedBlockHeader fields;
  if (BlockError error = fields.Parse(block); error != BlockError::kNone) {
    throw QovException::Corrupt(error);
  }
  read(block + header_bytes, fields.StreamBytes());
  frame.coded = true;
  frame.output_length = fields.OutputLength;
  return frame;
}

}  // namespace kvx
