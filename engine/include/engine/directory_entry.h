// The engine's record of one archived file. The extended container layout stores it as it
// is (container_format.h gives the byte offsets); the classic layout is converted into it.
#pragma once

#include <cstdint>

namespace kvx {

// A Windows FILETIME: 100 ns ticks since 1601-01-01 UTC, low half first.
struct FileTime {
  uint32_t low = 0;
  uint32_t high = 0;
  uint64_t Ticks() const { return static_cast<uint64_t>(high) << 32 | low; }
};

struct DirectoryEntry {
  uint32_t EntryCrc = 0;         // CRC-32 of the unpacked data
  uint32_t EntryAttributes = 0;  // Windows attributes (platform::kAttribute*); 0x10 marks a directory
  FileTime EntryTime;            // last write, UTC
  uint64_t EntryUnpackedSize = 0;
  uint64_t EntryPackedSize = 0;  // exact length of the stored data
};

}  // namespace kvx
