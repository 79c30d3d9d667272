/*
 * Supplies the encoder side that the decoder tests check against. A carry-propagating range
 * encoder codes adaptive binary decisions, plain bits, binary trees and length-prefixed numbers,
 * each from one table or from two tables mixed. EncodeMatches splits data into literals and coded
 * literal and match counts. BuildCodedBlock masks the literals, sorts their rotations with
 * ForwardTransform, merges runs into symbol events and codes them under the fields read from the
 * coder flags. AssembleCodedBlock and StoredBlock then write the block headers in front of the
 * streams or raw bytes.
 */
#include "reference_encoder.h"

#include <algorithm>
#include <numeric>
#include <stdexcept>

#include "io/little_endian.h"
#include "support/scratch_dir.h"

namespace kvx::test {

using namespace block;

// low_ holds 31 bits, and bits 23 to 30 are the next byte out. pending_ is the last byte not yet
// final, and pending_ff_ counts the 0xFF bytes after it that a carry would turn into 0x00.
void ReferenceRangeEncoder::ShiftLow() {
  if (low_ < (0xFFu << 23)) {  // the top byte can no longer be raised by a carry
    Emit(pending_);
    for (; pending_ff_ != 0; --pending_ff_) Emit(0xFF);
    pending_ = low_ >> 23;
  } else if (low_ & (1u << 31)) {  // carry into the pending byte
    Emit(pending_ + 1);
    for (; pending_ff_ != 0; --pending_ff_) Emit(0x00);
    pending_ = (low_ >> 23) & 0xFF;
  } else {
    // The top byte is 0xFF and a later carry could still pass through it, so it waits as one more
    // pending 0xFF.
    ++pending_ff_;
  }
  // The mask drops both the byte just handled and any carry bit.
  low_ = (low_ << 8) & 0x7FFFFFFFu;
}

void ReferenceRangeEncoder::Normalize() {
  while (range_ <= kRangeBottom) {
    ShiftLow();
    range_ <<= 8;
  }
}

// Normalises before splitting, so the bound is always taken from a range above kRangeBottom. A 0
// keeps the lower part [low, low + bound), and a 1 the upper part.
void ReferenceRangeEncoder::EncodeSplit(uint32_t p, uint32_t bit) {
  Normalize();
  const uint32_t bound = (range_ >> kProbabilityBits) * p;
  if (bit == 0) {
    range_ = bound;
  } else {
    low_ += bound;
    range_ -= bound;
  }
  // A probability of 0 or 4096 leaves no room for the other bit (shift 0 can get there).
  if (range_ == 0) throw std::logic_error("decision with an empty interval");
}

namespace {
// e is the chance of a 0: a 0 moves it up toward kProbabilityOne and a 1 down toward 0, each by
// the gap shifted right by s. For example, 2048 with s 5 becomes 2112 after a 0 and 1984 after a
// 1.
void Learn(uint32_t& e, uint32_t s, uint32_t bit) {
  if (bit == 0) {
    e += (kProbabilityOne - e) >> s;
  } else {
    e -= e >> s;
  }
}
// w counts quarters given to b. For w above 4, 4u - w wraps, which the decoder test for weight 15
// follows.
uint32_t Mix(uint32_t a, uint32_t b, uint32_t w) { return (a * (4u - w) + b * w) >> 2; }
// The number of significant bits: 0 gives 0 and 5 gives 3.
uint32_t BitLength(uint32_t v) {
  uint32_t n = 0;
  for (; v != 0; v >>= 1) ++n;
  return n;
}
}  // namespace

void ReferenceRangeEncoder::EncodeBit(uint32_t& p, uint32_t s, uint32_t bit) {
  EncodeSplit(p, bit);
  Learn(p, s, bit);
}

// An even split with no model, used for the bits below a number's leading 1.
void ReferenceRangeEncoder::EncodePlainBit(uint32_t bit) {
  Normalize();
  const uint32_t half = range_ >> 1;
  if (bit == 0) {
    range_ = half;
  } else {
    low_ += half;
    range_ -= half;
  }
}

// The most significant bit comes first, walking from node 1 to 2n + bit, so nb bits touch nodes 1
// to 2^nb - 1; for nb 8, that is entries 1 to 255 of 256.
void ReferenceRangeEncoder::EncodeTree(uint32_t* t, uint32_t nb, uint32_t s, uint32_t value) {
  uint32_t node = 1;
  for (uint32_t i = nb; i-- > 0;) {
    const uint32_t bit = (value >> i) & 1;
    EncodeBit(t[node], s, bit);
    node = 2 * node + bit;
  }
}

void ReferenceRangeEncoder::EncodeTreeMixed(uint32_t* t0, uint32_t* t1, uint32_t nb, uint32_t s0,
                                            uint32_t s1, uint32_t w, uint32_t value,
                                            bool averaged) {
  uint32_t node = 1;
  for (uint32_t i = nb; i-- > 0;) {
    const uint32_t bit = (value >> i) & 1;
    // averaged takes (t0 + t1) >> 1 in place of Mix. Either way both tables then learn the bit
    // with their own shifts.
    EncodeSplit(averaged ? (t0[node] + t1[node]) >> 1 : Mix(t0[node], t1[node], w), bit);
    Learn(t0[node], s0, bit);
    Learn(t1[node], s1, bit);
    node = 2 * node + bit;
  }
}

// A value of bit length k is coded as k 0 decisions at entries 0 to k-1, then a 1 at entry k
// unless k equals q, then k-1 plain bits. For example, 5 (k 3) gives 0, 0, 0, a 1 at entry 3, then
// plain 0 and 1.
void ReferenceRangeEncoder::EncodeNumber(uint32_t* t, uint32_t q, uint32_t s, uint32_t value) {
  const uint32_t k = BitLength(value);
  if (k > q) throw std::logic_error("number too long for its prefix");
  for (uint32_t i = 0; i < k; ++i) EncodeBit(t[i], s, 0);
  if (k < q) EncodeBit(t[k], s, 1);
  for (uint32_t i = k > 1 ? k - 1 : 0; i-- > 0;) EncodePlainBit((value >> i) & 1);
}

void ReferenceRangeEncoder::EncodeNumberMixed(uint32_t* t0, uint32_t* t1, uint32_t q,
                                              uint32_t s0, uint32_t s1, uint32_t w,
                                              uint32_t value) {
  const uint32_t k = BitLength(value);
  if (k > q) throw std::logic_error("number too long for its prefix");
  // The same prefix as EncodeNumber, with each decision split by the mixed probability and learned
  // by both tables.
  for (uint32_t i = 0; i <= k && i < q; ++i) {
    const uint32_t bit = i == k ? 1 : 0;
    EncodeSplit(Mix(t0[i], t1[i], w), bit);
    Learn(t0[i], s0, bit);
    Learn(t1[i], s1, bit);
  }
  for (uint32_t i = k > 1 ? k - 1 : 0; i-- > 0;) EncodePlainBit((value >> i) & 1);
}

std::vector<uint8_t> ReferenceRangeEncoder::Finish() {
  // Code value = low: shift all 31 bits out, then the last pending byte.
  for (int i = 0; i < 5; ++i) ShiftLow();
  return out_;
}

namespace {

struct Models {
  // The order-1 tables hold kContexts consecutive copies, and the previous symbol selects one.
  std::vector<uint32_t> o0_symbol = std::vector<uint32_t>(kSymbolModelEntries, kProbabilityInit);
  std::vector<uint32_t> o0_run = std::vector<uint32_t>(kRunModelEntries, kProbabilityInit);
  std::vector<uint32_t> o1_symbol =
      std::vector<uint32_t>(kContexts * kSymbolModelEntries, kProbabilityInit);
  std::vector<uint32_t> o1_run = std::vector<uint32_t>(kContexts * kRunModelEntries, kProbabilityInit);
};

}  // namespace

std::vector<uint8_t> EncodeSymbols(uint32_t flags, const std::vector<SymbolEvent>& events) {
  const bool mtf = flags & kFlagMoveToFront;
  const bool runs = flags & kFlagRuns;
  const uint32_t ms = FlagField(flags, kSymbolModeBit);
  const uint32_t mr = FlagField(flags, kRunModeBit);
  const uint32_t ss = FlagField(flags, kSymbolShiftBit);
  const uint32_t rs = FlagField(flags, kRunShiftBit);
  const uint32_t scs = FlagField(flags, kSymbolContextShiftBit);
  const uint32_t rcs = FlagField(flags, kRunContextShiftBit);

  Models m;
  ReferenceRangeEncoder rc;
  std::vector<uint8_t> list(256);
  std::iota(list.begin(), list.end(), 0);
  uint32_t prev = 0;
  for (const SymbolEvent& ev : events) {
    uint32_t s = ev.y;
    const auto at = std::find(list.begin(), list.end(), ev.y);
    if (mtf) {
      const uint32_t j = static_cast<uint32_t>(at - list.begin());
      // SymbolEventsFor merges equal neighbours, so with runs on, a symbol after the first event
      // is never at the front. The index is lowered by one and wraps, so a front hit (j 0) codes
      // as 255.
      s = runs ? (j - 1) & 0xFF : j;
    }
    // The context is the previous raw byte ev.y, not its move-to-front index.
    uint32_t* ctx_symbol = m.o1_symbol.data() + prev * kSymbolModelEntries;
    if (ms == kSymbolModeOrderZero) {
      rc.EncodeTree(m.o0_symbol.data(), kSymbolBits, ss, s);
    } else {
      // ms is passed as the weight as well, and kSymbolModeAveraged selects the averaged split
      // instead.
      rc.EncodeTreeMixed(m.o0_symbol.data(), ctx_symbol, kSymbolBits, ss, scs, ms, s,
                         ms == kSymbolModeAveraged);
    }
    if (runs) {
      const uint32_t value = static_cast<uint32_t>(ev.run);
      if (mr == kRunModeOrderZero) {
        rc.EncodeNumber(m.o0_run.data(), kCountPrefixLimit, rs, value);
      } else {
        rc.EncodeNumberMixed(m.o0_run.data(), m.o1_run.data() + prev * kRunModelEntries,
                             kCountPrefixLimit, rs, rcs, mr, value);
      }
    }
    // Moves the symbol just coded to the front, after it has been coded at its old position.
    if (mtf) std::rotate(list.begin(), at, at + 1);
    prev = ev.y;
  }
  return rc.Finish();
}

// Undoes SymbolEventsFor: with runs, each event yields run + 1 copies, and a negative run yields
// nothing.
std::vector<uint8_t> ExpandSymbols(uint32_t flags, const std::vector<SymbolEvent>& events) {
  std::vector<uint8_t> out;
  for (const SymbolEvent& ev : events) {
    if (!(flags & kFlagRuns)) {
      out.push_back(ev.y);
    } else if (ev.run >= 0) {
      out.insert(out.end(), static_cast<size_t>(ev.run) + 1, ev.y);
    }
  }
  return out;
}

// run counts the repeats after the first byte. Without kFlagRuns, every byte is its own event with
// run 0.
std::vector<SymbolEvent> SymbolEventsFor(uint32_t flags, const std::vector<uint8_t>& text) {
  std::vector<SymbolEvent> events;
  for (size_t i = 0; i < text.size();) {
    size_t j = i + 1;
    if (flags & kFlagRuns) {
      while (j < text.size() && text[j] == text[i]) ++j;
    }
    events.push_back({text[i], static_cast<int32_t>(j - i - 1)});
    i = j;
  }
  return events;
}

std::vector<uint8_t> ForwardTransform(const std::vector<uint8_t>& literals,
                                      uint32_t& primary_index) {
  // Sorts the rotations by doubling the compared prefix: ranks of length 2h from pairs of
  // ranks of length h, until every rotation has its own rank or the whole length is covered.
  const size_t n = literals.size();
  std::vector<uint32_t> rows(n), rank(n), next(n);
  std::iota(rows.begin(), rows.end(), 0);
  for (size_t i = 0; i < n; ++i) rank[i] = literals[i];
  for (size_t h = 1; n != 0; h *= 2) {
    // Orders rotation r by its rank and by the rank h places further on, wrapping, which together
    // rank a prefix of length 2h.
    auto key = [&](uint32_t r) { return std::pair(rank[r], rank[(r + h) % n]); };
    std::sort(rows.begin(), rows.end(), [&](uint32_t a, uint32_t b) { return key(a) < key(b); });
    next[rows[0]] = 0;
    for (size_t i = 1; i < n; ++i) {
      next[rows[i]] = next[rows[i - 1]] + (key(rows[i - 1]) < key(rows[i]) ? 1 : 0);
    }
    rank.swap(next);
    // Stops once the last row's rank is n - 1, meaning every rank is distinct, or once h covers
    // the whole length.
    if (rank[rows[n - 1]] == n - 1 || h >= n) break;
  }
  std::vector<uint8_t> last(n);
  primary_index = 0;
  for (size_t r = 0; r < n; ++r) {
    if (rows[r] == 0) primary_index = static_cast<uint32_t>(r);
    // The last column is the byte before each sorted rotation. For example, "aba" sorts as
    // rotations 2, 0, 1, giving "baa" and a primary index of 1.
    last[r] = literals[(rows[r] + n - 1) % n];
  }
  return last;
}

std::vector<uint8_t> MixedSample(uint32_t seed, size_t size) {
  // Text, a random stretch, and copies of both: runs, varied symbols and long matches.
  const std::vector<uint8_t> text = TextLikeBytes(seed, size / 3 + 1);
  const std::vector<uint8_t> noise = RandomBytes(seed + 1, size / 6 + 1);
  std::vector<uint8_t> data;
  while (data.size() < size) {
    data.insert(data.end(), text.begin(), text.end());
    data.insert(data.end(), noise.begin(), noise.end());
  }
  data.resize(size);
  return data;
}

namespace {

// Literal counts and match lengths adapt in separate tables but share one range coder, so their
// numbers interleave in call order.
class MatchCountWriter {
 public:
  void Literals(uint32_t k) { rc_.EncodeNumber(literal_model_.data(), kCountPrefixLimit, kMatchModelShift, k); }
  void MatchExtra(uint32_t m) { rc_.EncodeNumber(length_model_.data(), kCountPrefixLimit, kMatchModelShift, m); }
  std::vector<uint8_t> Finish() { return rc_.Finish(); }

 private:
  ReferenceRangeEncoder rc_;
  std::vector<uint32_t> literal_model_ = std::vector<uint32_t>(kMatchModelEntries, kProbabilityInit);
  std::vector<uint32_t> length_model_ = std::vector<uint32_t>(kMatchModelEntries, kProbabilityInit);
};

}  // namespace

// table maps the two bytes before a position to the latest position that followed them. A match of
// at least kMinMatchLength is coded as the literal count before it and then its length minus
// kMinMatchLength. Every position inside a match still updates the table.
MatchStream EncodeMatches(const std::vector<uint8_t>& data) {
  MatchStream result;
  MatchCountWriter writer;
  std::vector<int32_t> table(kMatchContexts, -1);
  uint32_t ctx = 0;
  uint32_t literal_run = 0;
  const size_t len = data.size();
  auto advance = [&](size_t pos) {
    table[ctx] = static_cast<int32_t>(pos);
    ctx = ((ctx << 8) | data[pos]) & 0xFFFF;
  };
  for (size_t pos = 0; pos < len;) {
    const int32_t ref = table[ctx];
    size_t match = 0;
    if (ref >= 0) {
      while (pos + match < len && data[ref + match] == data[pos + match]) ++match;
    }
    if (match >= kMinMatchLength) {
      writer.Literals(literal_run);
      writer.MatchExtra(static_cast<uint32_t>(match - kMinMatchLength));
      literal_run = 0;
      for (size_t end = pos + match; pos < end; ++pos) advance(pos);
    } else {
      result.literals.push_back(data[pos]);
      advance(pos);
      ++pos;
      ++literal_run;
    }
  }
  // Trailing literals are counted only when there are some, so a block ending in a match has no
  // final count.
  if (literal_run != 0) writer.Literals(literal_run);
  result.coded = writer.Finish();
  return result;
}

// Counts alternate, starting with a literal count, so a test can write any sequence directly.
std::vector<uint8_t> EncodeMatchCounts(const std::vector<uint32_t>& counts) {
  MatchCountWriter writer;
  for (size_t i = 0; i < counts.size(); ++i) {
    if (i % 2 == 0) {
      writer.Literals(counts[i]);
    } else {
      writer.MatchExtra(counts[i]);
    }
  }
  return writer.Finish();
}

std::vector<uint8_t> AssembleCodedBlock(const CodedBlockFields& f) {
  // The header size follows the magic, and the coder flags field is written only into the larger
  // flags header.
  const uint32_t header_bytes =
      f.magic == kMagicCodedFixed ? kCodedFixedHeaderBytes : kCodedFlagsHeaderBytes;
  std::vector<uint8_t> block(header_bytes);
  StoreLe32(block.data() + kMagicOffset, f.magic);
  StoreLe32(block.data() + kOutputLengthOffset, f.output_length);
  StoreLe32(block.data() + kTransformLengthOffset, f.transform_length);
  StoreLe32(block.data() + kPrimaryIndexOffset, f.primary_index);
  StoreLe32(block.data() + kSymbolStreamSizeOffset, static_cast<uint32_t>(f.symbol_stream.size()));
  StoreLe32(block.data() + kMatchStreamSizeOffset, static_cast<uint32_t>(f.match_stream.size()));
  if (header_bytes == kCodedFlagsHeaderBytes) StoreLe32(block.data() + kCoderFlagsOffset, f.coder_flags);
  block.insert(block.end(), f.symbol_stream.begin(), f.symbol_stream.end());
  block.insert(block.end(), f.match_stream.begin(), f.match_stream.end());
  return block;
}

CodedBlockFields BuildCodedBlock(const std::vector<uint8_t>& data, uint32_t coder_flags,
                                 uint32_t magic) {
  CodedBlockFields f;
  f.magic = magic;
  // The fixed magic always uses kFixedCoderFlags, whatever flags the caller passes.
  f.coder_flags = magic == kMagicCodedFixed ? kFixedCoderFlags : coder_flags;
  f.output_length = static_cast<uint32_t>(data.size());
  MatchStream matches = EncodeMatches(data);
  f.match_stream = std::move(matches.coded);
  std::vector<uint8_t> literals = std::move(matches.literals);
  if (f.coder_flags & kFlagPositionMask) {
    // Every kPositionMaskStride-th literal is XORed with the low byte of its index before sorting.
    for (size_t i = 0; i < literals.size(); i += kPositionMaskStride) {
      literals[i] ^= static_cast<uint8_t>(i);
    }
  }
  f.transform_length = static_cast<uint32_t>(literals.size());
  const std::vector<uint8_t> sorted = ForwardTransform(literals, f.primary_index);
  f.symbol_stream = EncodeSymbols(f.coder_flags, SymbolEventsFor(f.coder_flags, sorted));
  return f;
}

std::vector<uint8_t> StoredBlock(const std::vector<uint8_t>& data) {
  // A stored block is only its magic and length, followed by the raw bytes.
  std::vector<uint8_t> block(kStoredHeaderBytes);
  StoreLe32(block.data() + kMagicOffset, kMagicStored);
  StoreLe32(block.data() + kOutputLengthOffset, static_cast<uint32_t>(data.size()));
  block.insert(block.end(), data.begin(), data.end());
  return block;
}

}  // namespace kvx::test
