// A copy of what an engine's queries report about a loaded directory, so two reads of the
// same archive can be compared, and the checks every loaded directory must pass.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/qov_kvx_archive.h"

namespace kvx::fuzz {

struct EntrySnapshot {
  std::string name;
  uint32_t crc = 0;
  uint32_t attributes = 0;
  uint64_t time = 0;
  uint64_t size = 0;
  uint64_t packed_size = 0;

  bool operator==(const EntrySnapshot&) const = default;
};

struct DirectorySnapshot {
  int solid = 0;
  int compressed = 0;
  int checksummed = 0;
  int encrypted = 0;
  uint32_t data_offset = 0;
  std::vector<EntrySnapshot> entries;

  bool operator==(const DirectorySnapshot&) const = default;
};

// Queries every entry of the engine's loaded directory and checks what must hold for any
// directory: names no longer than their length field allows, TotalUnpackedSize the sum of
// the sizes, and empty answers for indexes outside the directory.
DirectorySnapshot TakeSnapshot(QovKVXArchive& engine);

}  // namespace kvx::fuzz
