// Pieces the extraction and salvage walks share: which entries carry data, where a data area
// may end, and where the bytes of an entry go when its sink only wants it checked.
#pragma once

#include "engine/directory_entry.h"
#include "io/qov_stream.h"
#include "platform/file_system.h"

namespace kvx {

class DiscardStream : public QovStream {
 public:
  uint32_t Read(void*, uint32_t) override { return 0; }
  uint32_t Write(const void*, uint32_t count) override { return count; }
  int Seek(uint64_t) override { return 0; }
  uint64_t Tell() override { return 0; }
};

// Whether a directory block starts at `position`: "KVX0", "KVX1" or "KVX3" there. Where a
// data area may end when bytes cut out or put in moved its end.
inline bool DirectoryHeadAt(QovStream& file, uint64_t file_size, uint64_t position) {
  uint8_t head[4];
  return position + 4 <= file_size && file.Seek(position) && file.Read(head, 4) == 4 &&
         head[0] == 'K' && head[1] == 'V' && head[2] == 'X' &&
         (head[3] == '0' || head[3] == '1' || head[3] == '3');
}

// Sets a member for as long as it lives and gives it back its value after: a walk's listener,
// a phase of the solid stream.
template <typename T>
class ScopedValue {
 public:
  ScopedValue(T* slot, T value) : slot_(slot), before_(*slot) { *slot = value; }
  ~ScopedValue() { *slot_ = before_; }
  ScopedValue(const ScopedValue&) = delete;
  ScopedValue& operator=(const ScopedValue&) = delete;

 private:
  T* slot_;
  T before_;
};

inline bool HasData(const DirectoryEntry& entry) {
  return (entry.EntryAttributes & platform::kAttributeDirectory) == 0 && entry.EntryUnpackedSize != 0;
}

}  // namespace kvx
