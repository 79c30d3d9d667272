// Block decoding throughput in MB/s of output: whole blocks made by the writer from text-like
// and binary data, and the range decoder, symbol stage, inverse transform and match stage alone.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "bench_data.h"
#include "codec/block_decoder.h"
#include "codec/block_format.h"
#include "codec/inverse_transform.h"
#include "codec/match_stage.h"
#include "codec/qov_range_decoder.h"
#include "codec/symbol_stage.h"
#include "codec/work_buffers.h"
#include "io/little_endian.h"
#include "writer/block_writer.h"
#include "writer/forward_transform.h"

namespace kvx {
namespace {

// Every case writes and decodes exactly one full writer block of this many bytes, so the
// throughput figures, the ratio counters and the memcmp checks all measure against this one
// length.
constexpr uint32_t kBlockBytes = BlockWriter::kBlockInput;

// Fixed-size records with counters, small codes and measurements, with a noisy stretch.
std::vector<uint8_t> BinaryData() {
  // Seeds 2 and 3 make the input the same on every run. Each 16-byte record holds a 4-byte id, a
  // 2-byte code from 0 to 6, two zero bytes, a 4-byte value from 50000 to 51999, and a 4-byte
  // field that is random about once in 16 records and zero otherwise.
  std::mt19937 gen(2);
  std::vector<uint8_t> data(kBlockBytes);
  uint32_t id = 1000;
  // The loop stops once fewer than 16 bytes remain, so a tail shorter than one record keeps the
  // zeros the vector was built with.
  for (size_t at = 0; at + 16 <= data.size(); at += 16) {
    // The id grows by 1 to 3 per record, so the first record holds 1001, 1002 or 1003.
    StoreLe32(data.data() + at, id += 1 + gen() % 3);
    StoreLe16(data.data() + at + 4, static_cast<uint16_t>(gen() % 7));
    StoreLe16(data.data() + at + 6, 0);
    StoreLe32(data.data() + at + 8, 50000 + gen() % 2000);
    StoreLe32(data.data() + at + 12, gen() % 16 == 0 ? gen() : 0);
  }
  // The noise covers an eighth of the block, starting at its midpoint: it overwrites the records
  // from 4/8 to 5/8 of the block and leaves the rest as records.
  const std::vector<uint8_t> noise = bench::SeededBytes(3, kBlockBytes / 8);
  std::memcpy(data.data() + kBlockBytes / 2, noise.data(), noise.size());
  return data;
}

// Answers true to each OnBlockProgress call and does nothing else, so the listener adds almost
// nothing to the timed decode.
class NoProgress : public BlockProgressListener {
 public:
  bool OnBlockProgress(uint64_t) override { return true; }
};

// One block in the work buffers, as the entry decoder would have read it.
struct LoadedBlock {
  // Writes the data as one block, with the method set to kFlags and the coder flags given by the
  // caller. Allocate must run before the memcpy, because InputBlockBuffer is only usable once the
  // buffers are allocated. Every benchmark reads this byte layout by its header offsets.
  LoadedBlock(const std::vector<uint8_t>& data, uint32_t flags) {
    BlockOptions options;
    options.method = BlockMethod::kFlags;
    options.coder_flags = flags;
    options.stored_fallback = false;
    BlockWriter writer(options);
    const std::span<const uint8_t> block = writer.Write(data.data(), kBlockBytes);
    buffers.Allocate();
    std::memcpy(buffers.InputBlockBuffer.get(), block.data(), block.size());
    coded_bytes = block.size();
  }
  WorkBuffers buffers;
  // The size of the written block, kept only for the ratio counter.
  size_t coded_bytes = 0;
};

// The function-local statics build each input once per process, on first use. Kind 0 is the text,
// or the file named by KVX_BENCH_TEXT. Any other value selects the binary records.
const std::vector<uint8_t>& Data(int64_t kind) {
  static const std::vector<uint8_t> text = bench::TextOrFileBytes(kBlockBytes);
  static const std::vector<uint8_t> binary = BinaryData();
  return kind == 0 ? text : binary;
}

// Arguments: data kind (0 text, 1 binary), CoderFlags.
void BM_DecodeBlock(benchmark::State& state) {
  LoadedBlock loaded(Data(state.range(0)), static_cast<uint32_t>(state.range(1)));
  auto decoder = std::make_unique<BlockDecoder>();
  // Sized for the largest output a block may produce, but only the first kBlockBytes are compared
  // with the input.
  std::vector<uint8_t> out(block::kMaxOutputLength);
  NoProgress progress;
  for (auto _ : state) {
    benchmark::DoNotOptimize(decoder->DecodeBlock(loaded.buffers, out.data(), progress));
  }
  // Checks only the output of the last iteration, after timing ends. A mismatch marks the whole
  // run as failed instead of reporting a speed.
  if (std::memcmp(out.data(), Data(state.range(0)).data(), kBlockBytes) != 0) {
    state.SkipWithError("decoded block differs");
  }
  // Coded size over input size; for example, 0.30 means the written block is 30% of the input.
  state.counters["ratio"] = static_cast<double>(loaded.coded_bytes) / kBlockBytes;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBlockBytes);
}

// The symbol stage alone over a writer-made block: range decoding plus move-to-front and runs.
void BM_SymbolStage(benchmark::State& state) {
  // The same flags go to the writer and to DecodeSymbols, so the stage decodes the stream with the
  // settings it was written with.
  const uint32_t flags = static_cast<uint32_t>(state.range(1));
  LoadedBlock loaded(Data(state.range(0)), flags);
  const uint8_t* block = loaded.buffers.InputBlockBuffer.get();
  // Both the transform length and the header size come from the block itself: a block starting
  // with kMagicCodedFlags has the longer flags header, and any other block has the fixed one. The
  // symbol stream starts right after the header.
  const uint32_t n = LoadLe32(block + block::kTransformLengthOffset);
  const uint32_t header = LoadLe32(block) == block::kMagicCodedFlags
                              ? block::kCodedFlagsHeaderBytes
                              : block::kCodedFixedHeaderBytes;
  auto models = std::make_unique<SymbolModels>();
  NoProgress progress;
  for (auto _ : state) {
    benchmark::DoNotOptimize(DecodeSymbols(block + header,
                                           LoadLe32(block + block::kSymbolStreamSizeOffset),
                                           flags, *models, loaded.buffers.TransformBuffer.get(),
                                           n, progress));
  }
  // Counts the n transform symbols produced, not kBlockBytes, so this MB/s is measured per
  // transform byte.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * n);
}

// 8-bit tree decoding over random bytes: the bare cost of adaptive decisions.
void BM_RangeDecoderTree(benchmark::State& state) {
  // The stream is random bytes, so the decoded values mean nothing. Only the cost per adaptive
  // decision is measured, 8 binary decisions per symbol.
  const std::vector<uint8_t> stream = bench::SeededBytes(4, kBlockBytes);
  std::vector<uint32_t> tree(256);
  for (auto _ : state) {
    // Resets the 256 probabilities at the start of each iteration, so every pass adapts from the
    // same starting state.
    std::fill(tree.begin(), tree.end(), block::kProbabilityInit);
    QovRangeDecoder rc;
    rc.Start(stream.data(), kBlockBytes);
    uint32_t sum = 0;
    for (uint32_t i = 0; i < kBlockBytes; ++i) sum += rc.DecodeTree(tree.data(), 8, 5);
    // The running sum keeps the decoded values alive, so the calls cannot be optimised away.
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBlockBytes);
}

void BM_InverseTransform(benchmark::State& state) {
  const std::vector<uint8_t>& data = Data(state.range(0));
  std::vector<uint8_t> sorted(kBlockBytes), in(kBlockBytes), out(kBlockBytes);
  ForwardTransform forward(kBlockBytes);
  // The forward transform runs once, outside the timing. It yields the sorted bytes and the
  // primary index that every inverse pass reuses.
  const uint32_t primary = forward.Apply(data.data(), kBlockBytes, sorted.data());
  std::vector<uint32_t> successors(kBlockBytes);
  std::vector<uint8_t> spare(block::kMaxOutputLength);
  // A non-zero second argument passes a spare buffer as lanes. Zero passes nullptr, for the
  // single-walk form.
  uint8_t* const lanes = state.range(1) != 0 ? spare.data() : nullptr;
  for (auto _ : state) {
    in = sorted;  // the transform overwrites its input
    benchmark::DoNotOptimize(InverseTransform(in.data(), kBlockBytes, primary, successors.data(),
                                              out.data(), lanes));
  }
  // Compares the whole output of the last pass with the original input after timing ends.
  if (out != data) state.SkipWithError("inverse transform differs");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBlockBytes);
}

// The match stage alone, on the literals a full decode of the block left behind.
void BM_MatchStage(benchmark::State& state) {
  // The untimed full decode fills LiteralBuffer and ContextPositionTable in the work buffers. The
  // loop then reruns only the match stage over them.
  LoadedBlock loaded(Data(state.range(0)), block::kFixedCoderFlags);
  auto decoder = std::make_unique<BlockDecoder>();
  std::vector<uint8_t> out(block::kMaxOutputLength);
  NoProgress progress;
  decoder->DecodeBlock(loaded.buffers, out.data(), progress);
  const uint8_t* block = loaded.buffers.InputBlockBuffer.get();
  const uint32_t n = LoadLe32(block + block::kTransformLengthOffset);
  // The match stream follows the header and the symbol stream, so its start is header plus s1, and
  // s2 is its length.
  const uint32_t s1 = LoadLe32(block + block::kSymbolStreamSizeOffset);
  const uint32_t s2 = LoadLe32(block + block::kMatchStreamSizeOffset);
  const uint32_t header = LoadLe32(block) == block::kMagicCodedFlags
                              ? block::kCodedFlagsHeaderBytes
                              : block::kCodedFixedHeaderBytes;
  MatchModels models;
  for (auto _ : state) {
    benchmark::DoNotOptimize(DecodeMatches(block + header + s1, s2,
                                           loaded.buffers.LiteralBuffer.get(), n,
                                           loaded.buffers.ContextPositionTable.get(), models,
                                           out.data(), kBlockBytes));
  }
  // The transform length over the block size; for example, 0.25 means a quarter of the output
  // bytes came through as literals.
  state.counters["literals"] = static_cast<double>(n) / kBlockBytes;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBlockBytes);
}

constexpr int64_t kOrderOneMixed = 0x11334433;  // order-1 symbols and runs, weights 3
constexpr int64_t kWriterFast = 0x11114454;     // what the writer tries first
constexpr int64_t kWriterText = 0x11224444;     // what the writer keeps for most text

// Text runs with four flag sets, and binary with the fixed flags and kOrderOneMixed.
BENCHMARK(BM_DecodeBlock)
    ->ArgNames({"binary", "flags"})
    ->Args({0, block::kFixedCoderFlags})
    ->Args({0, kWriterFast})
    ->Args({0, kWriterText})
    ->Args({0, kOrderOneMixed})
    ->Args({1, block::kFixedCoderFlags})
    ->Args({1, kOrderOneMixed})
    ->Unit(benchmark::kMillisecond);
// Only text is measured here.
BENCHMARK(BM_SymbolStage)
    ->ArgNames({"binary", "flags"})
    ->Args({0, block::kFixedCoderFlags})
    ->Args({0, kWriterFast})
    ->Args({0, kWriterText})
    ->Args({0, kOrderOneMixed})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RangeDecoderTree)->Unit(benchmark::kMillisecond);
// lanes:1 walks several segments at once, as the block decoder does.
BENCHMARK(BM_InverseTransform)
    ->ArgNames({"binary", "lanes"})
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond);
// Both data kinds, always with the fixed coder flags that BM_MatchStage sets.
BENCHMARK(BM_MatchStage)->ArgName("binary")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kvx
