// Pieces both extraction walks share: which entries carry data, and where the bytes of an
// entry go when its sink only wants it checked.
#pragma once

#include "engine/directory_entry.h"
#include "io/qov_stream.h"

namespace kvx {

class DiscardStream : public QovStream {
 public:
  uint32_t Read(void*, uint32_t) override { return 0; }
  uint32_t Write(const void*, uint32_t count) override { return count; }
  int Seek(uint64_t) override { return 0; }
  uint64_t Tell() override { return 0; }
};

inline bool HasData(const DirectoryEntry& entry) {
  return (entry.EntryAttributes & kDirectoryAttribute) == 0 && entry.EntryUnpackedSize != 0;
}

}  // namespace kvx
