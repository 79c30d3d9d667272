// CRC-32 over a 64 MiB buffer: the library's fast path against the one-table reference form.
#include <benchmark/benchmark.h>

#include "bench_data.h"
#include "io/qov_crc32.h"

namespace kvx {
namespace {

// 64u << 20 is 67,108,864 bytes, built once by the static in Buffer.
constexpr uint32_t kBufferBytes = 64u << 20;

const std::vector<uint8_t>& Buffer() {
  static const std::vector<uint8_t> data = bench::SeededBytes(64, kBufferBytes);
  return data;
}

// Each iteration covers the whole buffer from start value 0. The result goes to DoNotOptimize, so
// the work cannot be dropped.
void BM_Crc32Fast(benchmark::State& state) {
  const std::vector<uint8_t>& data = Buffer();
  QovCrc32 crc;
  for (auto _ : state) benchmark::DoNotOptimize(crc.Update(data.data(), kBufferBytes, 0));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBufferBytes);
}

// Same buffer, length and start value as the fast path, so the two rows compare directly.
void BM_Crc32Bytewise(benchmark::State& state) {
  const std::vector<uint8_t>& data = Buffer();
  for (auto _ : state) benchmark::DoNotOptimize(Crc32Bytewise(data.data(), kBufferBytes, 0));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBufferBytes);
}

BENCHMARK(BM_Crc32Fast)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Crc32Bytewise)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kvx
