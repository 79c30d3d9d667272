/*
 * Codes a block's text one step at a time: each step takes a byte, optionally counts the repeats
 * that follow it, maps the byte to its move-to-front position, and codes the result through a bit
 * tree. Run counts follow as unary-prefixed numbers. The order-0 tables are used alone, averaged
 * with, or mixed with an order-1 table chosen by the previous byte. Every table is reset at the
 * start of each Encode call, so no block's models carry into the next.
 */
#include "writer/symbol_encoder.h"

#include <algorithm>
#include <cstring>

#include "codec/block_format.h"

namespace kvx {

using block::FlagField;

// The order-1 tables start uninitialised; Encode fills them whenever either mode is nonzero.
SymbolEncoder::SymbolEncoder()
    : order1_symbols_(new uint32_t[block::kContexts * block::kSymbolModelEntries]),
      order1_runs_(new uint32_t[block::kContexts * block::kRunModelEntries]) {}

bool SymbolEncoder::Encodable(uint32_t flags) {
  const uint32_t symbol_mode = FlagField(flags, block::kSymbolModeBit);
  const uint32_t run_mode = FlagField(flags, block::kRunModeBit);
  // Mode doubles as the mixing weight, and weights above 4 can push a mixed probability outside
  // 1..4095.
  if (symbol_mode > 4 || run_mode > 4) return false;
  // With shift 0, Learn sets an entry straight to 0 or to kProbabilityOne, after which one of its
  // decisions has no room left.
  if (FlagField(flags, block::kSymbolShiftBit) == 0) return false;
  if ((flags & block::kFlagRuns) && FlagField(flags, block::kRunShiftBit) == 0) return false;
  // A context shift only matters when the order-1 table takes part, that is when the mode is
  // nonzero.
  if (symbol_mode != 0 && FlagField(flags, block::kSymbolContextShiftBit) == 0) return false;
  if ((flags & block::kFlagRuns) && run_mode != 0 &&
      FlagField(flags, block::kRunContextShiftBit) == 0) {
    return false;
  }
  return true;
}

void SymbolEncoder::Encode(const uint8_t* text, uint32_t n, uint32_t flags,
                           QovRangeEncoder& coder) {
  const bool runs = (flags & block::kFlagRuns) != 0;
  const bool move_to_front = (flags & block::kFlagMoveToFront) != 0;
  const uint32_t symbol_mode = FlagField(flags, block::kSymbolModeBit);
  const uint32_t run_mode = FlagField(flags, block::kRunModeBit);
  const uint32_t symbol_shift = FlagField(flags, block::kSymbolShiftBit);
  const uint32_t run_shift = FlagField(flags, block::kRunShiftBit);
  const uint32_t symbol_context_shift = FlagField(flags, block::kSymbolContextShiftBit);
  const uint32_t run_context_shift = FlagField(flags, block::kRunContextShiftBit);

  std::fill(std::begin(order0_symbols_), std::end(order0_symbols_), block::kProbabilityInit);
  std::fill(std::begin(order0_runs_), std::end(order0_runs_), block::kProbabilityInit);
  if (symbol_mode != 0 || run_mode != 0) {
    std::fill_n(order1_symbols_.get(), block::kContexts * block::kSymbolModelEntries,
                block::kProbabilityInit);
    std::fill_n(order1_runs_.get(), block::kContexts * block::kRunModelEntries,
                block::kProbabilityInit);
  }

  uint8_t list[256];
  for (int j = 0; j < 256; ++j) list[j] = static_cast<uint8_t>(j);
  uint32_t prev = 0;
  uint32_t pos = 0;
  while (pos < n) {
    const uint8_t y = text[pos];
    // For "aaab" at position 0, run is 2 and the next step starts at position 3.
    uint32_t run = 0;  // copies after the first
    if (runs) {
      while (pos + run + 1 < n && text[pos + run + 1] == y) ++run;
    }

    uint32_t symbol = y;
    if (move_to_front) {
      uint32_t j = 0;
      while (list[j] != y) ++j;
      // Moves list[0..j) up one place. With list b,a,c and y = c, j is 2 and the list becomes
      // c,b,a.
      std::memmove(list + 1, list, j);
      list[0] = y;
      // With runs the same byte never follows itself, so position 1 is coded as 0 and the
      // front position, needed only at the start, as 255.
      symbol = runs ? ((j - 1) & 0xFF) : j;
    }

    // The context is the previous raw byte, not its coded index. The first step uses context 0.
    uint32_t* symbol_context = order1_symbols_.get() + prev * block::kSymbolModelEntries;
    if (symbol_mode == block::kSymbolModeOrderZero) {
      coder.EncodeTree(order0_symbols_, block::kSymbolBits, symbol_shift, symbol);
    } else if (symbol_mode == block::kSymbolModeAveraged) {
      coder.EncodeTreeAveraged(order0_symbols_, symbol_context, block::kSymbolBits, symbol_shift,
                               symbol_context_shift, symbol);
    } else {
      // The symbol mode value is passed on as the mixing weight.
      coder.EncodeTreeMixed(order0_symbols_, symbol_context, block::kSymbolBits, symbol_shift,
                            symbol_context_shift, symbol_mode, symbol);
    }
    if (runs) {
      if (run_mode == block::kRunModeOrderZero) {
        coder.EncodeNumber(order0_runs_, block::kCountPrefixLimit, run_shift, run);
      } else {
        coder.EncodeNumberMixed(order0_runs_, order1_runs_.get() + prev * block::kRunModelEntries,
                                block::kCountPrefixLimit, run_shift, run_context_shift, run_mode,
                                run);
      }
    }
    prev = y;
    pos += run + 1;
  }
}

}  // namespace kvx
