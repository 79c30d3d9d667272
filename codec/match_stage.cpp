#include "codec/match_stage.h"

#include <algorithm>
#include <iterator>
#include <cstring>

#include "codec/qov_range_decoder.h"

namespace kvx {

BlockError DecodeMatches(const uint8_t* stream, uint32_t stream_bytes, const uint8_t* literals,
                         uint32_t literal_count, int32_t* context_positions, MatchModels& models,
                         uint8_t* out, uint32_t length) {
  using namespace block;
  std::fill(std::begin(models.LiteralCountModel), std::end(models.LiteralCountModel),
            kProbabilityInit);
  std::fill(std::begin(models.MatchLengthModel), std::end(models.MatchLengthModel),
            kProbabilityInit);
  std::fill(context_positions, context_positions + kMatchContexts, -1);

  QovRangeDecoder rc;
  rc.Start(stream, stream_bytes);
  uint32_t pos = 0;
  uint32_t ctx = 0;
  uint32_t lit = 0;
  while (pos < length) {
    // Counts read as negative 32-bit numbers are far past any buffer, so the unsigned
    // comparisons reject them with the rest.
    const uint32_t count = rc.DecodeNumber(models.LiteralCountModel, kCountPrefixLimit,
                                           kMatchModelShift);
    if (count > length - pos) return BlockError::kLiteralCountPastEnd;
    if (count > literal_count - lit) return BlockError::kLiteralsExhausted;
    if (count != 0) std::memcpy(out + pos, literals + lit, count);
    lit += count;
    // Each position is recorded under the two bytes before it, then its byte enters ctx.
    for (const uint32_t end = pos + count; pos < end; ++pos) {
      context_positions[ctx] = static_cast<int32_t>(pos);
      ctx = ((ctx << 8) | out[pos]) & 0xFFFF;
    }
    if (pos >= length) break;

    const uint64_t match = static_cast<uint64_t>(rc.DecodeNumber(
                               models.MatchLengthModel, kCountPrefixLimit, kMatchModelShift)) +
                           kMinMatchLength;
    if (match > length - pos) return BlockError::kMatchPastEnd;
    const int32_t ref = context_positions[ctx];
    // A reference at pos itself would copy a byte not yet written.
    if (ref < 0 || static_cast<uint32_t>(ref) >= pos) return BlockError::kMatchReferenceOutOfRange;
    // Byte by byte upwards: a source that overlaps the output repeats its pattern.
    const uint8_t* from = out + ref;
    for (const uint32_t end = pos + static_cast<uint32_t>(match); pos < end; ++pos) {
      const uint8_t b = *from++;
      out[pos] = b;
      context_positions[ctx] = static_cast<int32_t>(pos);
      ctx = ((ctx << 8) | b) & 0xFFFF;
    }
  }
  return BlockError::kNone;
}

}  // namespace kvx
