// Data block writer: turns up to 1 MiB of entry data into one "KVJ0", "KVJ1" or "KVJ2" block.
// Coded blocks run the match stage, the forward block-sorting transform and the symbol stage;
// the smallest of the tried CoderFlags settings is kept, and a stored block is written when
// coding does not pay or would not fit the decoder's block capacity.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "codec/block_format.h"
#include "writer/forward_transform.h"
#include "writer/match_encoder.h"
#include "writer/symbol_encoder.h"

namespace kvx {

enum class BlockMethod {
  kStore,    // "KVJ0" only
  kFast,     // one CoderFlags setting
  kBest,     // several settings, the smallest kept
  kFlags,    // "KVJ2" with BlockOptions::coder_flags
  kClassic,  // "KVJ1" (the fixed settings)
};

struct BlockOptions {
  BlockMethod method = BlockMethod::kBest;
  uint32_t coder_flags = block::kFixedCoderFlags;  // for kFlags
  bool matches = true;                             // run the match stage
  bool stored_fallback = true;  // false keeps a coded block that fits even when it is larger
};

class BlockWriter {
 public:
  // Output bytes per block: the transform's capacity, so any block fits however few matches.
  static constexpr uint32_t kBlockInput = block::kMaxTransformLength;

  explicit BlockWriter(const BlockOptions& options);

  // One block of length <= kBlockInput bytes; the bytes stay valid until the next call.
  std::span<const uint8_t> Write(const uint8_t* in, uint32_t length);

  // CoderFlags settings that the fast and best methods try, in order.
  static std::span<const uint32_t> Candidates(BlockMethod method);

 private:
  std::span<const uint8_t> WriteStored(const uint8_t* in, uint32_t length);
  // Symbol stream for flags into scratch_; its size, or all bits set when it overflowed.
  size_t EncodeSymbols(uint32_t n, uint32_t flags);

  BlockOptions options_;
  ForwardTransform transform_;
  MatchEncoder match_encoder_;
  SymbolEncoder symbol_encoder_;
  std::vector<uint8_t> literals_;
  std::vector<uint8_t> sorted_;
  std::vector<uint8_t> match_stream_;
  std::vector<uint8_t> scratch_;   // symbol stream being tried
  std::vector<uint8_t> best_;      // smallest symbol stream so far
  std::vector<uint8_t> block_;     // the finished block
};

}  // namespace kvx
