// Keystream generation plus XOR, per regeneration path, over whole buffers and over odd-sized
// calls that start and end mid-word.
#include <benchmark/benchmark.h>

#include "bench_data.h"
#include "crypto/qov_cipher.h"

namespace kvx {
namespace {

// 4 << 20 is 4,194,304 bytes, the same buffer for both chunk sizes.
constexpr size_t kBufferBytes = 4 << 20;

void BM_CipherCrypt(benchmark::State& state) {
  auto path = static_cast<RegenerationPath>(state.range(0));
  const size_t chunk = static_cast<size_t>(state.range(1));
  // Skips on processors that lack the path, before any cipher is set up, so no row reports a speed
  // for a path that never ran.
  if (!QovMersenneTwister::PathAvailable(path)) {
    state.SkipWithError("processor lacks this path");
    return;
  }
  // The cipher is seeded once, so each iteration continues the keystream and encrypts the buffer
  // again in place.
  std::vector<uint8_t> data = bench::SeededBytes(7, kBufferBytes);
  QovCipher cipher;
  cipher.UsePath(path);
  cipher.SeedFromKey("bench");
  for (auto _ : state) {
    // With a chunk of 4093, the buffer takes 1024 full calls (4,191,232 bytes) plus a final
    // 3072-byte call, which std::min trims.
    for (size_t done = 0; done < data.size(); done += chunk) {
      cipher.Crypt(data.data() + done, static_cast<int64_t>(std::min(chunk, data.size() - done)));
    }
    benchmark::DoNotOptimize(data.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
  const char* names[] = {"plain", "sse2", "avx2"};
  state.SetLabel(names[state.range(0)]);
}

BENCHMARK(BM_CipherCrypt)
    ->ArgNames({"path", "chunk"})
    ->ArgsProduct({{static_cast<int>(RegenerationPath::kPlain), static_cast<int>(RegenerationPath::kSse2),
                    static_cast<int>(RegenerationPath::kAvx2)},
                   {kBufferBytes, 4093}});

}  // namespace
}  // namespace kvx
