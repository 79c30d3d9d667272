// The in-memory packer that keeps decoded blocks for the mount: MB/s of unpacked bytes, one
// MiB at a time in the pieces the cache packs on their own, over text and over random bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench_data.h"
#include "engine/quick_pack.h"

namespace kvx {
namespace {

constexpr size_t kDataBytes = 1u << 20;
constexpr size_t kPieces = kDataBytes / kQuickPackWindow;

const std::vector<uint8_t>& Data(int64_t kind) {
  static const std::vector<uint8_t> text = bench::TextOrFileBytes(kDataBytes);
  static const std::vector<uint8_t> random = bench::SeededBytes(5, kDataBytes);
  return kind == 0 ? text : random;
}

struct PackedPieces {
  explicit PackedPieces(const std::vector<uint8_t>& data) : bytes(kPieces, std::vector<uint8_t>(QuickPackBound(kQuickPackWindow))) {
    for (size_t i = 0; i < kPieces; ++i) {
      bytes[i].resize(QuickPack(data.data() + i * kQuickPackWindow, kQuickPackWindow, bytes[i].data()));
      total += bytes[i].size();
    }
  }
  std::vector<std::vector<uint8_t>> bytes;
  size_t total = 0;
};

// Argument: data kind (0 text, 1 random bytes).
void BM_QuickPack(benchmark::State& state) {
  const std::vector<uint8_t>& data = Data(state.range(0));
  std::vector<uint8_t> out(QuickPackBound(kQuickPackWindow));
  size_t packed = 0;
  for (auto _ : state) {
    packed = 0;
    for (size_t i = 0; i < kPieces; ++i) packed += QuickPack(data.data() + i * kQuickPackWindow, kQuickPackWindow, out.data());
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["ratio"] = static_cast<double>(packed) / kDataBytes;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kDataBytes);
}

// Arguments: data kind, and how much of each piece is wanted in 1/8ths (a read wants a
// piece's first bytes up to its own end only).
void BM_QuickUnpack(benchmark::State& state) {
  const std::vector<uint8_t>& data = Data(state.range(0));
  const PackedPieces pieces(data);
  const size_t want = kQuickPackWindow * static_cast<size_t>(state.range(1)) / 8;
  std::vector<uint8_t> out(kDataBytes);
  for (auto _ : state) {
    for (size_t i = 0; i < kPieces; ++i) {
      const std::vector<uint8_t>& piece = pieces.bytes[i];
      if (!QuickUnpack(piece.data(), piece.size(), out.data() + i * kQuickPackWindow, kQuickPackWindow, want)) {
        state.SkipWithError("a packed piece did not unpack");
        return;
      }
    }
    benchmark::DoNotOptimize(out.data());
  }
  for (size_t i = 0; i < kPieces; ++i) {
    if (std::memcmp(out.data() + i * kQuickPackWindow, data.data() + i * kQuickPackWindow, want) != 0) {
      state.SkipWithError("unpacked bytes differ");
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPieces * want));
}

BENCHMARK(BM_QuickPack)->ArgName("random")->DenseRange(0, 1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_QuickUnpack)->ArgNames({"random", "eighths"})->ArgsProduct({{0, 1}, {4, 8}})->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kvx
