// DecodeEntry: one entry's stored data into an output stream, with decryption keyed by the
// entry's name and the CRC comparison.
#include <numeric>

#include "engine/qov_kvx_archive.h"

namespace kvx {

void QovKVXArchive::CopyEntryData(QovStream& output, const std::string& name, uint64_t size,
                                  uint64_t position) {
  QovFileStream& input = ArchiveInput();
  input.Seek(DataStart() + position);
  DecryptActive = 0;
  if (Encrypted) {
    DecryptActive = 1;
    KeyCipher(name);  // every entry starts its own keystream
  }
  if (Compressed) {
    CopyBlocks(output, input, size);
  } else {
    CopyStored(output, input, size);
  }
}

void QovKVXArchive::CompareEntryCrc(uint32_t expected, const std::string& event_text) {
  if (Checksummed && RunningCrc != expected) RaiseEvent(event::kEntryCrcBad, event_text);
}

bool QovKVXArchive::DecodeEntry(QovStream& output, int index, const std::string& event_text) {
  // Copies: a Release from the progress callback empties the directory while this runs.
  const DirectoryEntry entry = Entries.at(static_cast<size_t>(index));
  const std::string name = EntryNames.at(static_cast<size_t>(index));
  TotalBytes = entry.EntryUnpackedSize;
  DoneBytes = 0;
  BlockProgress = 0;
  RunningCrc = 0;
  if (entry.EntryUnpackedSize == 0) return true;
  if (Solid) {
    RaiseEvent(event::kSolidEntryAlone, "");
    return false;
  }
  const uint64_t position = std::accumulate(
      Entries.begin(), Entries.begin() + index, uint64_t{0},
      [](uint64_t sum, const DirectoryEntry& e) { return sum + e.EntryPackedSize; });
  CopyEntryData(output, name, entry.EntryUnpackedSize, position);
  CompareEntryCrc(entry.EntryCrc, event_text);
  return true;
}

}  // namespace kvx
