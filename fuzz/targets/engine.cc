// The whole engine on one archive: listed, then every entry extracted into a scratch
// directory the way the plugin drives it (non-solid entries one by one with ExtractEntry,
// solid archives and the alternative path with ExtractAll). The option byte in front of the
// archive picks the password, the locator, an event handler, the name mode and a cancel from
// inside the progress callback. Afterwards nothing may exist beside the output directory,
// and no file in it may be longer than the largest entry the directory lists.
#include <algorithm>
#include <filesystem>

#include "codec/qov_exception.h"
#include "engine/qov_kvx_archive.h"
#include "engine/sfx_locator.h"
#include "targets/directory_snapshot.h"
#include "targets/fuzz_support.h"
#include "targets/fuzz_targets.h"

namespace kvx::fuzz {
namespace fs = std::filesystem;

namespace {

// The output directory lies two levels below a guard directory that must stay otherwise
// empty, so a name that climbs out of it is seen.
constexpr char kGuard[] = "engine_guard";
constexpr char kGuardInner[] = "engine_guard/inner";
constexpr char kOutput[] = "engine_guard/inner/out";

uint32_t progress_reports = 0;
uint32_t cancel_at = 0;

int CancelAtReport(uint64_t, uint64_t, QovKVXArchive* handle) {
  if (++progress_reports == cancel_at) handle->Release();  // the plugin's stop request
  return 1;
}

int AnswerZero(EventCode, const std::string&, QovKVXArchive*) { return 0; }

void ExpectOnlyChild(const std::string& directory, const std::string& child) {
  for (const fs::directory_entry& item : fs::directory_iterator(ScratchPath(directory)))
    KVX_FUZZ_CHECK(item.path().filename() == child);
}

void CheckOutput(uint64_t largest_entry) {
  ExpectOnlyChild(kGuard, "inner");
  ExpectOnlyChild(kGuardInner, "out");
  for (const fs::directory_entry& item : fs::recursive_directory_iterator(ScratchPath(kOutput))) {
    if (item.is_regular_file()) KVX_FUZZ_CHECK(item.file_size() <= largest_entry);
  }
}

void Extract(QovKVXArchive& engine, uint8_t options, int count) {
  if (engine.IsSolid() || !(options & engine_options::kEntryByEntry)) {
    engine.ExtractAll();
    return;
  }
  for (int i = 0; i < count; ++i) {
    try {
      engine.ExtractEntry(i);
    } catch (const QovException& error) {
      KVX_FUZZ_CHECK(error.code == QovException::kReadError ||
                     error.code == QovException::kWriteError);
    }
    if (engine.BuffersReady() == 0) return;  // cancelled
  }
}

}  // namespace

int FuzzEngine(const uint8_t* data, size_t size) {
  InputReader input(data, size);
  const uint8_t options = input.Byte();
  const std::string archive = WriteScratchFile("engine_input.kvx", input.rest(), input.rest_size());
  ResetScratchDirectory(kOutput);
  progress_reports = 0;
  cancel_at = options >> engine_options::kCancelShift;

  QovKVXArchive engine;
  engine.SetArchivePath(archive);
  engine.SetOutputDirectory(ScratchPath(kOutput));
  engine.SetKeepPaths((options & engine_options::kFlatNames) ? 0 : 1);
  if (options & engine_options::kPassword) {
    engine.SetPasswordEnabled(1);
    if (options & engine_options::kSeedPassword) engine.SetPassword(engine_options::kPasswordText);
  }
  if (options & engine_options::kLocate) engine.SetArchiveOffset(LocateArchiveOffset(archive));
  if (options & engine_options::kAnswerZero) engine.SetEventHandler(AnswerZero, nullptr);
  engine.SetProgressHandler(CancelAtReport);
  KVX_FUZZ_CHECK(engine.AllocateBuffers());
  if (!engine.Open()) return 0;

  const DirectorySnapshot listed = TakeSnapshot(engine);
  uint64_t largest_entry = 0;
  uint64_t claimed = 0;  // saturating: the engine's own total may wrap
  for (const EntrySnapshot& entry : listed.entries) {
    largest_entry = std::max(largest_entry, entry.size);
    claimed = entry.size > kExtractionBudget - std::min(claimed, kExtractionBudget)
                  ? kExtractionBudget + 1
                  : claimed + entry.size;
  }
  if (claimed <= kExtractionBudget) Extract(engine, options, static_cast<int>(listed.entries.size()));
  engine.Release();
  CheckOutput(largest_entry);
  return 0;
}

}  // namespace kvx::fuzz
