// Where an opened archive's entry data lie and how they are keyed: everything a reader needs
// to decode any part of any entry on its own, without the engine object that read the
// directory. Made by QovKVXArchive::DataLayout once the directory is loaded.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/directory_entry.h"

namespace kvx {

struct EntryData {
  uint64_t file_position = 0;  // first stored byte (non-solid archives)
  uint64_t stored_bytes = 0;   // packed size (non-solid archives)
  uint64_t stream_start = 0;   // first output byte in the one block stream (solid archives)
  uint64_t size = 0;           // unpacked size; 0 for directories, which have no data
};

struct ArchiveDataLayout {
  std::string path;
  uint64_t data_start = 0;  // file position of the data area
  bool solid = false;
  bool compressed = false;  // data blocks; raw bytes otherwise (solid archives are always blocks)
  bool encrypted = false;
  // The key string before its suffix: the password, or the format's default key. A non-solid
  // entry is keyed with it followed by the entry's stored name; a solid data area with it alone.
  std::string key;
  // Stored names by entry index, where they key the data (encrypted non-solid archives);
  // empty otherwise.
  std::vector<std::string> names;
  std::vector<EntryData> entries;
  // Each entry's CRC-32 of its unpacked data, by index; empty when the archive keeps none.
  std::vector<uint32_t> crcs;
  uint64_t solid_bytes = 0;  // output of the whole solid block stream

  ArchiveDataLayout() = default;
  ArchiveDataLayout(const ArchiveDataLayout&) = default;
  ArchiveDataLayout& operator=(const ArchiveDataLayout&) = default;
  ~ArchiveDataLayout();  // wipes the key
};

}  // namespace kvx
