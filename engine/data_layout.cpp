/*
 * Builds a snapshot of the archive's data area from the loaded directory: path, data start, the
 * solid, compressed and encrypted flags, the key, and per-entry CRCs, positions and sizes. Each
 * non-directory entry's stream_start is the running sum of the unpacked sizes before it.
 */
#include "engine/data_layout.h"

#include "engine/password_keys.h"
#include "engine/qov_kvx_archive.h"
#include "platform/file_system.h"

namespace kvx {

// The layout's copy of the key is wiped when the layout is destroyed.
ArchiveDataLayout::~ArchiveDataLayout() { WipeSecret(&key); }

ArchiveDataLayout QovKVXArchive::DataLayout() {
  ArchiveDataLayout layout;
  // A directory that cannot be loaded yields a default, empty layout.
  if (!EnsureDirectory()) return layout;
  layout.path = Source != nullptr ? Source->Path() : std::string();
  layout.data_start = DataStart();
  layout.solid = Solid != 0;
  layout.compressed = Compressed != 0;
  layout.encrypted = Encrypted != 0;
  layout.key = Password.empty() ? DefaultKey : Password;
  // Names are kept only where each entry is keyed by its own name.
  if (layout.encrypted && !layout.solid) layout.names = EntryNames;
  layout.entries.resize(Entries.size());
  if (Checksummed) layout.crcs.resize(Entries.size());
  const std::vector<uint64_t>& positions = DataPositions();
  uint64_t stream = 0;
  for (size_t i = 0; i < Entries.size(); ++i) {
    const DirectoryEntry& entry = Entries[i];
    EntryData& data = layout.entries[i];
    if (Checksummed) layout.crcs[i] = entry.EntryCrc;
    data.file_position = layout.data_start + positions[i];
    // Directories take no room in the data area, whatever their record says.
    if (entry.EntryAttributes & platform::kAttributeDirectory) continue;
    data.stored_bytes = entry.EntryPackedSize;
    data.size = entry.EntryUnpackedSize;
    data.stream_start = stream;
    // Example: sizes 10, a directory, then 5 give stream_start 0 and 10, and solid_bytes 15.
    stream += entry.EntryUnpackedSize;
  }
  layout.solid_bytes = stream;
  return layout;
}

}  // namespace kvx
