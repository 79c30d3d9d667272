/*
 * Fills a snapshot from the engine's per-entry queries while checking each loaded directory's
 * invariants, so two reads can be compared field by field.
 */
#include "targets/directory_snapshot.h"

#include "targets/fuzz_support.h"

namespace kvx::fuzz {

namespace {
constexpr size_t kLongestStoredName = 65535;  // the extended layout's u16 length
}  // namespace

DirectorySnapshot TakeSnapshot(QovKVXArchive& engine) {
  KVX_FUZZ_CHECK(engine.IsDirectoryLoaded());
  DirectorySnapshot snapshot;
  snapshot.solid = engine.IsSolid();
  snapshot.compressed = engine.IsCompressed();
  snapshot.checksummed = engine.IsChecksummed();
  snapshot.encrypted = engine.IsEncrypted();
  snapshot.data_offset = engine.GetDataOffset();
  const int count = engine.GetEntryCount();
  // A negative count would silently skip the loop below, so it fails here instead.
  KVX_FUZZ_CHECK(count >= 0);
  uint64_t total = 0;
  for (int i = 0; i < count; ++i) {
    EntrySnapshot entry;
    entry.name = engine.GetEntryName(i);
    entry.crc = engine.GetEntryCrc(i);
    entry.attributes = engine.GetEntryAttributes(i);
    entry.time = engine.GetEntryTime(i).Ticks();
    entry.size = engine.GetEntrySize(i);
    entry.packed_size = engine.GetEntryPackedSize(i);
    KVX_FUZZ_CHECK(entry.name.size() <= kLongestStoredName);
    total += entry.size;
    snapshot.entries.push_back(std::move(entry));
  }
  KVX_FUZZ_CHECK(engine.GetTotalUnpackedSize() == total);
  // These are the nearest indexes on each side of the valid range: with 3 entries, -1 and 3 are
  // probed.
  for (const int outside : {-1, count}) {
    KVX_FUZZ_CHECK(engine.GetEntryName(outside).empty());
    KVX_FUZZ_CHECK(engine.GetEntrySize(outside) == 0);
    KVX_FUZZ_CHECK(engine.GetEntryPackedSize(outside) == 0);
    KVX_FUZZ_CHECK(engine.GetEntryCrc(outside) == 0);
  }
  return snapshot;
}

}  // namespace kvx::fuzz
