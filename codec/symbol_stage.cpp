#include "codec/symbol_stage.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <iterator>

#include "codec/qov_range_decoder.h"

namespace kvx {
namespace {

enum class SymbolKind { kOrderZero, kAveraged, kMixed };

struct SymbolParams {
  bool move_to_front;
  bool runs;
  uint32_t symbol_mode;
  uint32_t run_mode;
  uint32_t symbol_shift;
  uint32_t run_shift;
  uint32_t symbol_context_shift;
  uint32_t run_context_shift;
};

SymbolParams ReadParams(uint32_t flags) {
  using namespace block;
  return SymbolParams{(flags & kFlagMoveToFront) != 0,   (flags & kFlagRuns) != 0,
                      FlagField(flags, kSymbolModeBit),  FlagField(flags, kRunModeBit),
                      FlagField(flags, kSymbolShiftBit), FlagField(flags, kRunShiftBit),
                      FlagField(flags, kSymbolContextShiftBit),
                      FlagField(flags, kRunContextShiftBit)};
}

void ResetModels(SymbolModels& m, const SymbolParams& f) {
  std::fill(std::begin(m.OrderZeroSymbolModel), std::end(m.OrderZeroSymbolModel),
            block::kProbabilityInit);
  std::fill(std::begin(m.OrderZeroRunModel), std::end(m.OrderZeroRunModel),
            block::kProbabilityInit);
  // The order-1 tables are large; blocks that do not use them leave them alone.
  if (f.symbol_mode != block::kSymbolModeOrderZero || f.run_mode != block::kRunModeOrderZero) {
    std::fill(std::begin(m.OrderOneSymbolModels), std::end(m.OrderOneSymbolModels),
              block::kProbabilityInit);
    std::fill(std::begin(m.OrderOneRunModels), std::end(m.OrderOneRunModels),
              block::kProbabilityInit);
  }
}

// Moves list[j] to the front and returns it. After block sorting nearly every move is short:
// those shift one or two 64-bit words in registers instead of calling memmove.
KVX_FORCE_INLINE uint8_t MoveToFront(uint8_t* list, uint32_t j) {
  const uint8_t y = list[j];
  if constexpr (std::endian::native == std::endian::little) {
    if (j < 16) {
      uint64_t low;
      std::memcpy(&low, list, sizeof low);
      const uint64_t shifted = (low << 8) | y;
      if (j < 8) {
        const uint64_t moved = ~uint64_t{0} >> (56 - 8 * j);  // bytes 0..j
        low = (low & ~moved) | (shifted & moved);
      } else {
        uint64_t high;
        std::memcpy(&high, list + 8, sizeof high);
        const uint64_t moved = ~uint64_t{0} >> (120 - 8 * j);  // bytes 8..j
        high = (high & ~moved) | (((high << 8) | (low >> 56)) & moved);
        low = shifted;
        std::memcpy(list + 8, &high, sizeof high);
      }
      std::memcpy(list, &low, sizeof low);
      return y;
    }
  }
  std::memmove(list + 1, list, j);
  list[0] = y;
  return y;
}

// Writes count copies of y at out[pos], n bytes in all. Short runs, the usual ones, are one
// 8-byte store; what it writes past the run the following symbols overwrite.
KVX_FORCE_INLINE void WriteRun(uint8_t* out, uint32_t pos, uint32_t n, uint8_t y,
                               uint32_t count) {
  if (count <= 8 && n - pos >= 8) {
    const uint64_t word = y * uint64_t{0x0101010101010101};
    std::memcpy(out + pos, &word, sizeof word);
  } else {
    std::memset(out + pos, y, count);
  }
}

// One instance per model combination, so the per-symbol choice of model is made at compile
// time; the move-to-front and runs switches are branches that always go the same way.
template <SymbolKind kSymbols, bool kMixedRuns>
BlockError DecodeSymbolsWith(const uint8_t* stream, uint32_t stream_bytes, const SymbolParams& f,
                             SymbolModels& m, uint8_t* out, uint32_t n,
                             BlockProgressListener& listener, StreamUse* use) {
  using namespace block;
  QovRangeDecoder rc;
  rc.Start(stream, stream_bytes);

  uint8_t list[256];
  for (uint32_t j = 0; j < 256; ++j) list[j] = static_cast<uint8_t>(j);
  const bool move_to_front = f.move_to_front;
  const bool runs = f.runs;
  // With runs a byte never follows itself, so coded 0 means list position 1.
  const uint32_t list_offset = runs ? 1 : 0;
  uint32_t prev = 0;
  uint32_t pos = 0;
  uint32_t mark = 65536;
  uint64_t progress = 0;

  while (pos < n) {
    uint32_t* const context_symbols = m.OrderOneSymbolModels + prev * kSymbolModelEntries;
    uint32_t s;
    if constexpr (kSymbols == SymbolKind::kOrderZero) {
      s = rc.DecodeTree(m.OrderZeroSymbolModel, kSymbolBits, f.symbol_shift);
    } else if constexpr (kSymbols == SymbolKind::kAveraged) {
      s = rc.DecodeTreeAveraged(m.OrderZeroSymbolModel, context_symbols, kSymbolBits,
                                f.symbol_shift, f.symbol_context_shift);
    } else {
      s = rc.DecodeTreeMixed(m.OrderZeroSymbolModel, context_symbols, kSymbolBits,
                             f.symbol_shift, f.symbol_context_shift, f.symbol_mode);
    }

    uint32_t run = 0;
    if (runs) {
      if constexpr (kMixedRuns) {
        run = rc.DecodeNumberMixed(m.OrderZeroRunModel,
                                   m.OrderOneRunModels + prev * kRunModelEntries,
                                   kCountPrefixLimit, f.run_shift, f.run_context_shift,
                                   f.run_mode);
      } else {
        run = rc.DecodeNumber(m.OrderZeroRunModel, kCountPrefixLimit, f.run_shift);
      }
    }

    uint8_t y = static_cast<uint8_t>(s);
    if (move_to_front) {
      y = MoveToFront(list, (s + list_offset) & 0xFF);
    }

    if (!runs) {
      out[pos++] = y;
    } else if (static_cast<int32_t>(run) >= 0) {
      if (run >= n - pos) return BlockError::kRunPastEnd;
      WriteRun(out, pos, n, y, run + 1);
      pos += run + 1;
    } else if (rc.OverreadBytes() > kMaxSymbolStreamOverread) {
      // A negative run writes nothing; only this path can go on without advancing.
      return BlockError::kSymbolStreamOverrun;
    }
    prev = y;

    if (pos > mark) {
      progress += 32768;
      mark += 65536;
      if (!listener.OnBlockProgress(progress)) return BlockError::kBuffersReleased;
    }
  }
  if (use != nullptr) *use = StreamUse{rc.UnreadBytes(), rc.OverreadBytes()};
  return BlockError::kNone;
}

template <SymbolKind kSymbols>
BlockError DispatchRuns(const uint8_t* stream, uint32_t stream_bytes, const SymbolParams& f,
                        SymbolModels& m, uint8_t* out, uint32_t n,
                        BlockProgressListener& listener, StreamUse* use) {
  if (f.run_mode == block::kRunModeOrderZero) {
    return DecodeSymbolsWith<kSymbols, false>(stream, stream_bytes, f, m, out, n, listener, use);
  }
  return DecodeSymbolsWith<kSymbols, true>(stream, stream_bytes, f, m, out, n, listener, use);
}

}  // namespace

BlockError DecodeSymbols(const uint8_t* stream, uint32_t stream_bytes, uint32_t coder_flags,
                         SymbolModels& models, uint8_t* out, uint32_t n,
                         BlockProgressListener& listener, StreamUse* use) {
  const SymbolParams f = ReadParams(coder_flags);
  ResetModels(models, f);
  // An empty transform reads nothing: the whole stream is unread.
  if (use != nullptr) *use = StreamUse{stream_bytes, 0};
  if (n == 0) return BlockError::kNone;
  if (n > block::kMaxTransformLength) return BlockError::kLengthOverCapacity;
  switch (f.symbol_mode) {
    case block::kSymbolModeOrderZero:
      return DispatchRuns<SymbolKind::kOrderZero>(stream, stream_bytes, f, models, out, n,
                                                  listener, use);
    case block::kSymbolModeAveraged:
      return DispatchRuns<SymbolKind::kAveraged>(stream, stream_bytes, f, models, out, n,
                                                 listener, use);
    default:
      return DispatchRuns<SymbolKind::kMixed>(stream, stream_bytes, f, models, out, n, listener,
                                              use);
  }
}

}  // namespace kvx
