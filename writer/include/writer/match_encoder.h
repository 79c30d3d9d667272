// The match stage of a coded block, encoding side: splits a block's output into the literal
// stream and the match stream of alternating literal counts and match lengths. A match copies
// from the position that last followed the same two bytes, as the decoder's context table
// remembers it, and only from inside the current block.
#pragma once

#include <cstdint>
#include <memory>

#include "writer/qov_range_encoder.h"

namespace kvx {

class MatchEncoder {
 public:
  MatchEncoder();

  // Encodes the match stream of in[0..length) into coder and writes the literals to
  // literals; returns their number. With matches off every byte is a literal.
  uint32_t Encode(const uint8_t* in, uint32_t length, bool matches, uint8_t* literals,
                  QovRangeEncoder& coder);

 private:
  std::unique_ptr<int32_t[]> last_position_;  // per pair of bytes, as the decoder keeps it
  uint32_t literal_counts_[32];
  uint32_t match_lengths_[32];
};

}  // namespace kvx
