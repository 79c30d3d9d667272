#include "writer/match_encoder.h"

#include <algorithm>
#include <cstring>

#include "codec/block_format.h"

namespace kvx {

namespace {

uint32_t CommonLength(const uint8_t* a, const uint8_t* b, uint32_t limit) {
  // The source may overlap the bytes it produces; comparing the input with itself gives what
  // a byte-by-byte copy produces.
  uint32_t n = 0;
  while (n + 8 <= limit) {
    uint64_t x, y;
    std::memcpy(&x, a + n, 8);
    std::memcpy(&y, b + n, 8);
    if (x != y) break;
    n += 8;
  }
  while (n < limit && a[n] == b[n]) ++n;
  return n;
}

}  // namespace

MatchEncoder::MatchEncoder() : last_position_(new int32_t[block::kMatchContexts]) {}

uint32_t MatchEncoder::Encode(const uint8_t* in, uint32_t length, bool matches,
                              uint8_t* literals, QovRangeEncoder& coder) {
  std::fill(std::begin(literal_counts_), std::end(literal_counts_), block::kProbabilityInit);
  std::fill(std::begin(match_lengths_), std::end(match_lengths_), block::kProbabilityInit);
  if (!matches) {
    if (length != 0) {
      coder.EncodeNumber(literal_counts_, block::kCountPrefixLimit, block::kMatchModelShift,
                         length);
    }
    std::memcpy(literals, in, length);
    return length;
  }

  // Entries not written in this block count as empty: the decoder's table keeps whatever
  // earlier blocks left there.
  std::fill_n(last_position_.get(), block::kMatchContexts, -1);
  uint32_t context = 0;
  uint32_t pos = 0;
  uint32_t literal_count = 0;
  uint32_t run_start = 0;
  while (pos < length) {
    const int32_t ref = last_position_[context];
    uint32_t match = 0;
    if (ref >= 0 && length - pos >= block::kMinMatchLength) {
      match = CommonLength(in + ref, in + pos, length - pos);
    }
    if (match < block::kMinMatchLength) {
      last_position_[context] = static_cast<int32_t>(pos);
      context = ((context << 8) | in[pos]) & 0xFFFF;
      literals[literal_count++] = in[pos];
      ++pos;
      continue;
    }
    coder.EncodeNumber(literal_counts_, block::kCountPrefixLimit, block::kMatchModelShift,
                       pos - run_start);
    coder.EncodeNumber(match_lengths_, block::kCountPrefixLimit, block::kMatchModelShift,
                       match - block::kMinMatchLength);
    for (const uint32_t end = pos + match; pos < end; ++pos) {
      last_position_[context] = static_cast<int32_t>(pos);
      context = ((context << 8) | in[pos]) & 0xFFFF;
    }
    run_start = pos;
  }
  // The decoder stops right after a match that ends the block; otherwise a last literal count.
  if (run_start < length) {
    coder.EncodeNumber(literal_counts_, block::kCountPrefixLimit, block::kMatchModelShift,
                       length - run_start);
  }
  return literal_count;
}

}  // namespace kvx
