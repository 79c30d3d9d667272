// A small, plain encoder for building coded streams and blocks in tests: the mirror image of
// the decoder, written for clarity rather than speed. The full encoding side lives in writer/,
// which is not built for Windows; these tests must run there too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "codec/block_format.h"

namespace kvx::test {

class ReferenceRangeEncoder {
 public:
  // One decision split at p (not learned); then the caller's entries learn.
  void EncodeSplit(uint32_t p, uint32_t bit);
  void EncodeBit(uint32_t& p, uint32_t s, uint32_t bit);
  void EncodePlainBit(uint32_t bit);
  void EncodeTree(uint32_t* t, uint32_t nb, uint32_t s, uint32_t value);
  // averaged = true splits with (t0 + t1) >> 1, else with the weight w.
  void EncodeTreeMixed(uint32_t* t0, uint32_t* t1, uint32_t nb, uint32_t s0, uint32_t s1,
                       uint32_t w, uint32_t value, bool averaged = false);
  void EncodeNumber(uint32_t* t, uint32_t q, uint32_t s, uint32_t value);
  void EncodeNumberMixed(uint32_t* t0, uint32_t* t1, uint32_t q, uint32_t s0, uint32_t s1,
                         uint32_t w, uint32_t value);
  std::vector<uint8_t> Finish();

 private:
  void Normalize();
  void ShiftLow();
  void Emit(uint32_t byte) { out_.push_back(static_cast<uint8_t>(byte)); }

  uint32_t low_ = 0;             // 31-bit window; bit 31 is a carry
  uint32_t range_ = 1u << 31;
  uint32_t pending_ = 0;         // the byte not yet written (a carry may still raise it)
  uint32_t pending_ff_ = 0;      // 0xFF bytes behind it that a carry turns into 0x00
  std::vector<uint8_t> out_;
};

// One symbol of the symbol stage: byte y, then (with runs) its run count; a negative count
// writes nothing.
struct SymbolEvent {
  uint8_t y;
  int32_t run;
};

std::vector<uint8_t> EncodeSymbols(uint32_t coder_flags, const std::vector<SymbolEvent>& events);
// What the decoder writes for these events.
std::vector<uint8_t> ExpandSymbols(uint32_t coder_flags, const std::vector<SymbolEvent>& events);
// Events for a byte string: runs of equal bytes with runs on, one event per byte without.
std::vector<SymbolEvent> SymbolEventsFor(uint32_t coder_flags, const std::vector<uint8_t>& text);

// Block-sorting transform by sorting rotations (fine for test sizes).
std::vector<uint8_t> ForwardTransform(const std::vector<uint8_t>& literals,
                                      uint32_t& primary_index);

// Seeded test data with text, binary stretches and long repeats.
std::vector<uint8_t> MixedSample(uint32_t seed, size_t size);

// Alternating literal counts and match lengths (64 added back by the decoder).
struct MatchStream {
  std::vector<uint8_t> literals;
  std::vector<uint8_t> coded;
};
// Greedy: a match wherever the context's last position repeats at least 64 bytes.
MatchStream EncodeMatches(const std::vector<uint8_t>& data);
// A match stream from explicit counts: literal count, match extra, literal count, ...
std::vector<uint8_t> EncodeMatchCounts(const std::vector<uint32_t>& counts);

struct CodedBlockFields {
  uint32_t magic = block::kMagicCodedFlags;
  uint32_t output_length = 0;
  uint32_t transform_length = 0;
  uint32_t primary_index = 0;
  uint32_t coder_flags = block::kFixedCoderFlags;
  std::vector<uint8_t> symbol_stream;
  std::vector<uint8_t> match_stream;
};
std::vector<uint8_t> AssembleCodedBlock(const CodedBlockFields& fields);
// The whole pipeline for data: matches, position mask, transform, symbols.
CodedBlockFields BuildCodedBlock(const std::vector<uint8_t>& data, uint32_t coder_flags,
                                 uint32_t magic = block::kMagicCodedFlags);
std::vector<uint8_t> StoredBlock(const std::vector<uint8_t>& data);

}  // namespace kvx::test
