// Runs a script of range decoder operations, taken from the front of the input, over the
// coded bytes that follow it. Any byte string decodes to something, so the properties are
// the decoder's invariants: the code value stays below the range (so the range never
// collapses to 0 and renormalisation always ends), results fit their bit counts, and with
// shifts of at least 1 and mixing weights up to 4 every probability stays within 1..4095.
// With the writer present, such a well-formed script's results are encoded again and must
// decode to the same results.
#include <algorithm>
#include <iterator>
#include <vector>

#include "codec/block_format.h"
#include "codec/qov_range_decoder.h"
#include "targets/fuzz_support.h"
#include "targets/fuzz_targets.h"
#ifdef KVX_HAVE_WRITER
#include "writer/qov_range_encoder.h"
#endif

namespace kvx::fuzz {
namespace {

constexpr uint32_t kTableEntries = 256;
constexpr uint32_t kMaxWellFormedWeight = 4;
constexpr int32_t kMaxWellFormedLimit = 32;

enum class Kind { kBit, kTree, kTreeMixed, kTreeAveraged, kNumber, kNumberMixed, kPlainBit };
constexpr uint32_t kKinds = 7;

// Three script bytes: the kind, two shifts (low and high nibble), and a byte that gives the
// table index of a single decision, or the weight (high nibble) with the tree's bit count
// (low three bits, plus 1), or the number's prefix limit (-2 to 33).
struct Operation {
  Kind kind;
  uint32_t shift0;
  uint32_t shift1;
  uint32_t index;
  uint32_t weight;
  uint32_t bits;
  int32_t limit;

  static Operation From(InputReader& script) {
    const uint8_t kind = script.Byte();
    const uint8_t shifts = script.Byte();
    const uint8_t parameter = script.Byte();
    return Operation{static_cast<Kind>(kind % kKinds),
                     shifts & 0xFu,
                     static_cast<uint32_t>(shifts >> 4),
                     parameter,
                     static_cast<uint32_t>(parameter >> 4),
                     1u + (parameter & 7u),
                     static_cast<int32_t>(parameter % 36u) - 2};
  }

  bool Mixed() const {
    return kind == Kind::kTreeMixed || kind == Kind::kTreeAveraged || kind == Kind::kNumberMixed;
  }
  // Every decision can be encoded again: no probability reaches 0 or 4096.
  bool WellFormed() const {
    if (kind == Kind::kPlainBit) return true;
    if (shift0 == 0 || (Mixed() && shift1 == 0)) return false;
    if ((kind == Kind::kTreeMixed || kind == Kind::kNumberMixed) && weight > kMaxWellFormedWeight)
      return false;
    if (kind == Kind::kNumber || kind == Kind::kNumberMixed) return limit <= kMaxWellFormedLimit;
    return true;
  }
};

struct Tables {
  Tables() {
    std::fill(std::begin(t0), std::end(t0), block::kProbabilityInit);
    std::fill(std::begin(t1), std::end(t1), block::kProbabilityInit);
  }
  uint32_t t0[kTableEntries];
  uint32_t t1[kTableEntries];
};

uint32_t Decode(QovRangeDecoder& rc, Tables& m, const Operation& op) {
  switch (op.kind) {
    case Kind::kBit:
      return rc.DecodeBit(m.t0[op.index], op.shift0);
    case Kind::kTree:
      return rc.DecodeTree(m.t0, op.bits, op.shift0);
    case Kind::kTreeMixed:
      return rc.DecodeTreeMixed(m.t0, m.t1, op.bits, op.shift0, op.shift1, op.weight);
    case Kind::kTreeAveraged:
      return rc.DecodeTreeAveraged(m.t0, m.t1, op.bits, op.shift0, op.shift1);
    case Kind::kNumber:
      return rc.DecodeNumber(m.t0, op.limit, op.shift0);
    case Kind::kNumberMixed:
      return rc.DecodeNumberMixed(m.t0, m.t1, op.limit, op.shift0, op.shift1, op.weight);
    case Kind::kPlainBit:
      return rc.DecodePlainBit();
  }
  return 0;
}

std::vector<uint32_t> DecodeScript(const std::vector<Operation>& script, const uint8_t* stream,
                                   uint32_t size, bool check_tables) {
  Tables m;
  QovRangeDecoder rc;
  rc.Start(stream, size);
  KVX_FUZZ_CHECK(rc.Low < rc.Range);
  std::vector<uint32_t> results;
  for (const Operation& op : script) {
    const uint32_t low = rc.Low;
    const uint32_t range = rc.Range;
    const uint32_t value = Decode(rc, m, op);
    KVX_FUZZ_CHECK(rc.Low < rc.Range);
    if (op.kind == Kind::kBit || op.kind == Kind::kPlainBit) KVX_FUZZ_CHECK(value <= 1);
    if (op.kind == Kind::kTree || op.kind == Kind::kTreeMixed || op.kind == Kind::kTreeAveraged)
      KVX_FUZZ_CHECK(value < (1u << op.bits));
    if ((op.kind == Kind::kNumber || op.kind == Kind::kNumberMixed) && op.limit <= 0)
      KVX_FUZZ_CHECK(value == 0 && rc.Low == low && rc.Range == range);
    if ((op.kind == Kind::kNumber || op.kind == Kind::kNumberMixed) && op.limit > 0 &&
        op.limit < 32)
      KVX_FUZZ_CHECK(value < (1u << op.limit));
    results.push_back(value);
  }
  if (check_tables) {
    for (uint32_t i = 0; i < kTableEntries; ++i) {
      KVX_FUZZ_CHECK(m.t0[i] >= 1 && m.t0[i] < block::kProbabilityOne);
      KVX_FUZZ_CHECK(m.t1[i] >= 1 && m.t1[i] < block::kProbabilityOne);
    }
  }
  return results;
}

#ifdef KVX_HAVE_WRITER
std::vector<uint8_t> EncodeScript(const std::vector<Operation>& script,
                                  const std::vector<uint32_t>& results) {
  constexpr size_t kBytesPerOperation = 64;  // far above 33 decisions and 32 plain bits
  std::vector<uint8_t> stream(16 + kBytesPerOperation * script.size());
  QovRangeEncoder coder;
  coder.Start(stream.data(), stream.size());
  Tables m;
  for (size_t i = 0; i < script.size(); ++i) {
    const Operation& op = script[i];
    const uint32_t v = results[i];
    switch (op.kind) {
      case Kind::kBit:
        coder.EncodeBit(m.t0[op.index], op.shift0, v);
        break;
      case Kind::kTree:
        coder.EncodeTree(m.t0, op.bits, op.shift0, v);
        break;
      case Kind::kTreeMixed:
        coder.EncodeTreeMixed(m.t0, m.t1, op.bits, op.shift0, op.shift1, op.weight, v);
        break;
      case Kind::kTreeAveraged:
        coder.EncodeTreeAveraged(m.t0, m.t1, op.bits, op.shift0, op.shift1, v);
        break;
      case Kind::kNumber:
        if (op.limit > 0) coder.EncodeNumber(m.t0, op.limit, op.shift0, v);
        break;
      case Kind::kNumberMixed:
        if (op.limit > 0)
          coder.EncodeNumberMixed(m.t0, m.t1, op.limit, op.shift0, op.shift1, op.weight, v);
        break;
      case Kind::kPlainBit:
        coder.EncodePlain(v);
        break;
    }
  }
  stream.resize(coder.Finish());
  KVX_FUZZ_CHECK(!coder.Overflowed());
  return stream;
}
#endif

}  // namespace

int FuzzRangeDecoder(const uint8_t* data, size_t size) {
  InputReader input(data, size);
  const uint32_t operations = input.Byte();
  std::vector<Operation> script;
  bool well_formed = true;
  for (uint32_t i = 0; i < operations; ++i) {
    script.push_back(Operation::From(input));
    well_formed = well_formed && script.back().WellFormed();
  }
  // A copy of exactly the coded bytes, so a read past them is a sanitizer report.
  const std::vector<uint8_t> stream(input.rest(), input.rest() + input.rest_size());
  const std::vector<uint32_t> results =
      DecodeScript(script, stream.data(), static_cast<uint32_t>(stream.size()), well_formed);
#ifdef KVX_HAVE_WRITER
  if (well_formed) {
    const std::vector<uint8_t> again = EncodeScript(script, results);
    KVX_FUZZ_CHECK(DecodeScript(script, again.data(), static_cast<uint32_t>(again.size()),
                                true) == results);
  }
#endif
  return 0;
}

}  // namespace kvx::fuzz
