#include "codec/match_stage.h"

#include <algorithm>
#include <iterator>
#include <cstring>

#include "codec/qov_range_decoder.h"

namespace kvx {
namespace {

// The two bytes before position p, zeros before the block's start.
uint32_t ContextAt(const uint8_t* out, uint32_t p) {
  if (p >= 2) return (uint32_t{out[p - 2]} << 8) | out[p - 1];
  return p == 1 ? out[0] : 0;
}

// Records each position of [from, to) under the two bytes before it. Each context is read
// from the output rather than carried from the previous position, so the positions do not
// wait on one another.
void RecordContexts(const uint8_t* out, uint32_t from, uint32_t to, int32_t* context_positions) {
  uint32_t p = from;
  for (; p < to && p < 2; ++p) context_positions[ContextAt(out, p)] = static_cast<int32_t>(p);
  for (; p < to; ++p) {
    context_positions[(uint32_t{out[p - 2]} << 8) | out[p - 1]] = static_cast<int32_t>(p);
  }
}

}  // namespace

BlockError DecodeMatches(const uint8_t* stream, uint32_t stream_bytes, const uint8_t* literals,
                         uint32_t literal_count, int32_t* context_positions, MatchModels& models,
                         uint8_t* out, uint32_t length, StreamUse* use,
                         uint32_t* literals_left) {
  using namespace block;
  std::fill(std::begin(models.LiteralCountModel), std::end(models.LiteralCountModel),
            kProbabilityInit);
  std::fill(std::begin(models.MatchLengthModel), std::end(models.MatchLengthModel),
            kProbabilityInit);
  std::fill(context_positions, context_positions + kMatchContexts, -1);

  QovRangeDecoder rc;
  rc.Start(stream, stream_bytes);
  uint32_t pos = 0;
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
    RecordContexts(out, pos, pos + count, context_positions);
    pos += count;
    if (pos >= length) break;

    const uint64_t match = static_cast<uint64_t>(rc.DecodeNumber(
                               models.MatchLengthModel, kCountPrefixLimit, kMatchModelShift)) +
                           kMinMatchLength;
    if (match > length - pos) return BlockError::kMatchPastEnd;
    const int32_t ref = context_positions[ContextAt(out, pos)];
    // A reference at pos itself would copy a byte not yet written.
    if (ref < 0 || static_cast<uint32_t>(ref) >= pos) return BlockError::kMatchReferenceOutOfRange;
    // Byte by byte upwards: a source that overlaps the output repeats its pattern.
    const uint32_t end = pos + static_cast<uint32_t>(match);
    const uint8_t* from = out + ref;
    for (uint32_t p = pos; p < end; ++p) out[p] = *from++;
    RecordContexts(out, pos, end, context_positions);
    pos = end;
  }
  if (use != nullptr) *use = StreamUse{rc.UnreadBytes(), rc.OverreadBytes()};
  if (literals_left != nullptr) *literals_left = literal_count - lit;
  return BlockError::kNone;
}

}  // namespace kvx
