// The symbol stage of a coded block, encoding side: block-sorted text into the symbol stream,
// with move-to-front indices, run counts and the order-0/order-1 symbol and run models that
// the block's CoderFlags select.
#pragma once

#include <cstdint>
#include <memory>

#include "writer/qov_range_encoder.h"

namespace kvx {

class SymbolEncoder {
 public:
  SymbolEncoder();

  // Encodes text[0..n) with the models of flags. The writer uses mixing weights 0 to 4 and
  // shifts 1 to 15 only: other values can make decisions impossible to code.
  void Encode(const uint8_t* text, uint32_t n, uint32_t flags, QovRangeEncoder& coder);

  // True for flags whose every decision can be coded (mode weights 0 to 4, shifts above 0).
  static bool Encodable(uint32_t flags);

 private:
  uint32_t order0_symbols_[256];
  uint32_t order0_runs_[32];
  std::unique_ptr<uint32_t[]> order1_symbols_;  // 256 trees of 256 entries
  std::unique_ptr<uint32_t[]> order1_runs_;     // 256 tables of 32 entries
};

}  // namespace kvx
