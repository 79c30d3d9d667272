// The plugin as a host drives it, next to the engine's own one-walk extraction that the
// command-line tool uses: many small entries (per-request cost) and one large entry (data
// cost). Each run extracts every entry into a fresh folder.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "bench_data.h"
#include "engine/qov_kvx_archive.h"
#include "plugin/wcx_api.h"
#include "writer/archive_writer.h"

namespace kvx::bench {
namespace {

namespace fs = std::filesystem;

// Built from the three benchmark arguments by CaseOf, in the order entries, size, solid.
struct ArchiveCase {
  int entries;
  size_t entry_size;
  bool solid;
};

// Compressible bytes, so the decoder does real work.
std::vector<uint8_t> Compressible(uint32_t seed, size_t size) {
  std::vector<uint8_t> bytes = SeededBytes(seed, size);
  for (auto& b : bytes) b = static_cast<uint8_t>('a' + b % 12);
  return bytes;
}

// The file name encodes the case: {5000, 1000, solid} gives a5000_1000s.kvx in the temp folder. A
// file already there is reused as is, without being rebuilt. Entry i is named f<i>.txt and is
// seeded with i.
std::string MadeArchive(const ArchiveCase& c) {
  const fs::path root = fs::temp_directory_path() / "kvx_plugin_bench";
  fs::create_directories(root);
  const std::string path = (root / ("a" + std::to_string(c.entries) + "_" +
                                    std::to_string(c.entry_size) + (c.solid ? "s" : "n") +
                                    ".kvx"))
                               .string();
  if (fs::exists(path)) return path;
  ArchiveOptions options;
  options.layout = Layout::kExtended;
  options.solid = c.solid;
  ArchiveWriter writer(options);
  for (int i = 0; i < c.entries; ++i) {
    writer.AddBytes("f" + std::to_string(i) + ".txt", Compressible(i, c.entry_size));
  }
  // A failed Finish returns an empty path.
  if (!writer.Finish(path)) return {};
  return path;
}

// Called with timing paused, so clearing the previous run's files is never measured.
std::string FreshOutput() {
  const fs::path out = fs::temp_directory_path() / "kvx_plugin_bench" / "out";
  fs::remove_all(out);
  fs::create_directories(out);
  return out.string();
}

// Returns 1 on every progress call, so extraction never stops because of the callback.
int KVX_WCX_CALL CountProgress(char*, int) { return 1; }

ArchiveCase CaseOf(const benchmark::State& state) {
  return {static_cast<int>(state.range(0)), static_cast<size_t>(state.range(1)),
          state.range(2) != 0};
}

void BM_PluginExtract(benchmark::State& state) {
  const ArchiveCase c = CaseOf(state);
  std::string archive = MadeArchive(c);
  // Registered once, with a null handle, before any archive is opened.
  SetProcessDataProc(nullptr, &CountProgress);
  for (auto _ : state) {
    state.PauseTiming();
    const std::string out = FreshOutput();
    state.ResumeTiming();
    tOpenArchiveData data{};
    data.ArcName = archive.data();
    data.OpenMode = 1;
    void* handle = OpenArchive(&data);
    tHeaderData header{};
    // One ProcessFile per header, with extraction into out/<stored name>, as a host does it. A
    // failure flags the run but does not stop the loop.
    while (ReadHeader(handle, &header) == wcx::kSuccess) {
      std::string dest = out + "/" + header.FileName;
      if (ProcessFile(handle, wcx::kExtract, nullptr, dest.data()) != wcx::kSuccess) {
        state.SkipWithError("extraction failed");
      }
    }
    CloseArchive(handle);
  }
  // Counts the unpacked payload (entries times entry size), not the archive's size.
  state.SetBytesProcessed(state.iterations() * c.entries * static_cast<int64_t>(c.entry_size));
}

void BM_EngineExtractAll(benchmark::State& state) {
  const ArchiveCase c = CaseOf(state);
  const std::string archive = MadeArchive(c);
  for (auto _ : state) {
    state.PauseTiming();
    const std::string out = FreshOutput();
    state.ResumeTiming();
    // A fresh engine each iteration, so buffer allocation and opening are part of the timing.
    // AllocateBuffers comes before the path and output are set.
    QovKVXArchive engine;
    engine.AllocateBuffers();
    engine.SetArchivePath(archive);
    engine.SetOutputDirectory(out);
    if (!engine.ExtractAll()) state.SkipWithError("extraction failed");
  }
  state.SetBytesProcessed(state.iterations() * c.entries * static_cast<int64_t>(c.entry_size));
}

// {entries, bytes per entry, solid}
void Cases(benchmark::internal::Benchmark* bench) {
  bench->ArgNames({"entries", "size", "solid"});
  bench->Args({5000, 1000, 0})->Args({5000, 1000, 1})->Args({20000, 1000, 1});
  bench->Args({1, 64 << 20, 0});
  bench->Unit(benchmark::kMillisecond)->Iterations(2);
}

BENCHMARK(BM_PluginExtract)->Apply(Cases);
BENCHMARK(BM_EngineExtractAll)->Apply(Cases);

}  // namespace
}  // namespace kvx::bench
