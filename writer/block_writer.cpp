/*
 * Turns one block into a stored or coded block, reusing buffers sized at construction. Write runs
 * the match stage into match_stream_ and literals_, optionally masks the literals, and transforms
 * them into sorted_. Each candidate CoderFlags value is then coded into scratch_, and the smallest
 * is swapped into best_. The header, symbol stream and match stream are assembled in block_. A
 * stored block is returned instead for the store method, empty input, an overflowing stream, a
 * result over the block capacity, or, with stored_fallback, a coded block that is not strictly
 * smaller.
 */
#include "writer/block_writer.h"

#include <cstring>

#include "io/little_endian.h"

namespace kvx {

namespace {

// Every stream buffer has the capacity of a whole block, so a stream larger than that overflows
// its coder instead of being truncated.
constexpr uint32_t kStreamCapacity = block::kMaxBlockBytes;
// All bits set compare above any real size, so an overflowed candidate never wins the size
// comparison.
constexpr size_t kOverflow = ~size_t{0};

// Every setting uses move-to-front and run counts. The fast one mixes in the previous byte's
// symbol tree and run table at weight 1/4; the best method also tries the symbol trees
// averaged, a slower order-0 symbol model and the fixed settings (4 bytes less of header).
constexpr uint32_t kFastCandidates[] = {0x11114454u};
constexpr uint32_t kBestCandidates[] = {0x11114454u, 0x11224444u, 0x11214545u,
                                        block::kFixedCoderFlags};

// Both words are stored little-endian at their fixed offsets; length is the input length, which
// the decoder expects back.
void PutBlockHeader(uint8_t* out, uint32_t magic, uint32_t length) {
  StoreLe32(out + block::kMagicOffset, magic);
  StoreLe32(out + block::kOutputLengthOffset, length);
}

}  // namespace

BlockWriter::BlockWriter(const BlockOptions& options)
    : options_(options),
      transform_(kBlockInput),
      literals_(kBlockInput),
      sorted_(kBlockInput),
      match_stream_(kStreamCapacity),
      scratch_(kStreamCapacity),
      best_(kStreamCapacity),
      block_(block::kMaxBlockBytes) {}

std::span<const uint32_t> BlockWriter::Candidates(BlockMethod method) {
  if (method == BlockMethod::kBest) return kBestCandidates;
  return kFastCandidates;
}

// The header plus a verbatim copy, so the result is always kStoredHeaderBytes + length bytes.
std::span<const uint8_t> BlockWriter::WriteStored(const uint8_t* in, uint32_t length) {
  PutBlockHeader(block_.data(), block::kMagicStored, length);
  std::memcpy(block_.data() + block::kStoredHeaderBytes, in, length);
  return {block_.data(), block::kStoredHeaderBytes + length};
}

size_t BlockWriter::EncodeSymbols(uint32_t n, uint32_t flags) {
  QovRangeEncoder coder;
  coder.Start(scratch_.data(), scratch_.size());
  symbol_encoder_.Encode(sorted_.data(), n, flags, coder);
  const size_t size = coder.Finish();
  // Overflow is reported as kOverflow even though Finish returned a size.
  return coder.Overflowed() ? kOverflow : size;
}

std::span<const uint8_t> BlockWriter::Write(const uint8_t* in, uint32_t length) {
  if (options_.method == BlockMethod::kStore || length == 0) return WriteStored(in, length);

  QovRangeEncoder match_coder;
  match_coder.Start(match_stream_.data(), match_stream_.size());
  const uint32_t n =
      match_encoder_.Encode(in, length, options_.matches, literals_.data(), match_coder);
  const size_t match_size = match_coder.Finish();
  // Without a complete match stream no coded block can be built.
  if (match_coder.Overflowed()) return WriteStored(in, length);

  std::span<const uint32_t> candidates = Candidates(options_.method);
  const bool classic = options_.method == BlockMethod::kClassic;
  // The span points into options_, which lives as long as this writer.
  if (options_.method == BlockMethod::kFlags) candidates = {&options_.coder_flags, 1};
  if (classic) candidates = {&block::kFixedCoderFlags, 1};

  // The position mask is undone after the inverse transform, so it is applied before it; the
  // methods that choose flags themselves never set it.
  const bool masked = (candidates.front() & block::kFlagPositionMask) != 0;
  if (masked) {
    // Every kPositionMaskStride-th literal is XORed with the low byte of its index, so index 256
    // is XORed with 0 and index 260 with 4.
    for (uint32_t i = 0; i < n; i += block::kPositionMaskStride) {
      literals_[i] ^= static_cast<uint8_t>(i);
    }
  }
  const uint32_t primary = transform_.Apply(literals_.data(), n, sorted_.data());

  size_t best_size = kOverflow;
  uint32_t best_flags = 0;
  for (const uint32_t flags : candidates) {
    const size_t size = EncodeSymbols(n, flags);
    // Strictly smaller, so on a tie the earlier candidate is kept. The swap keeps the winner in
    // best_ and hands the old buffer to scratch_ to be overwritten. If every candidate overflows,
    // best_size stays kOverflow.
    if (size < best_size) {
      best_size = size;
      best_flags = flags;
      std::swap(scratch_, best_);
    }
  }

  // kFlags always writes the flags header, even when its flags equal the fixed ones.
  const bool fixed = classic || (options_.method != BlockMethod::kFlags &&
                                 best_flags == block::kFixedCoderFlags);
  const uint32_t header = fixed ? block::kCodedFixedHeaderBytes : block::kCodedFlagsHeaderBytes;
  const bool coded = best_size != kOverflow;
  // Summed in 64 bits, and kOverflow is never added, so the sum cannot wrap.
  const uint64_t total = uint64_t{header} + (coded ? best_size : 0) + match_size;
  const bool fits = coded && total <= block::kMaxBlockBytes;
  // Coded must be strictly smaller than the stored form: 10 input bytes coding to exactly
  // kStoredHeaderBytes + 10 does not pay.
  const bool pays = total < uint64_t{block::kStoredHeaderBytes} + length;
  if (!fits || (options_.stored_fallback && !pays)) return WriteStored(in, length);

  uint8_t* out = block_.data();
  PutBlockHeader(out, fixed ? block::kMagicCodedFixed : block::kMagicCodedFlags, length);
  StoreLe32(out + block::kTransformLengthOffset, n);
  StoreLe32(out + block::kPrimaryIndexOffset, primary);
  StoreLe32(out + block::kSymbolStreamSizeOffset, static_cast<uint32_t>(best_size));
  StoreLe32(out + block::kMatchStreamSizeOffset, static_cast<uint32_t>(match_size));
  // The flags word exists only in the flags header.
  if (!fixed) StoreLe32(out + block::kCoderFlagsOffset, best_flags);
  // The symbol stream comes right after the header, then the match stream.
  std::memcpy(out + header, best_.data(), best_size);
  std::memcpy(out + header + best_size, match_stream_.data(), match_size);
  return {out, static_cast<size_t>(total)};
}

}  // namespace kvx
