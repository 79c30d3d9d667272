// A byte stream over a block of memory that belongs to the caller; it never grows.
#pragma once

#include <cstdint>

#include "io/qov_stream.h"

namespace kvx {

class QovMemoryStream : public QovStream {
 public:
  uint32_t Read(void* buffer, uint32_t count) override;
  uint32_t Write(const void* buffer, uint32_t count) override;
  int Seek(uint64_t position) override;
  uint64_t Tell() override;

  int Attach(uint8_t* block, uint32_t size) {
    start_ = current_ = block;
    size_ = size;
    return 1;
  }

  // Single-byte read for the range decoder: 0 past the end.
  uint8_t NextByte() {
    if (static_cast<uint32_t>(current_ - start_) >= size_) return 0;
    return *current_++;
  }

  const uint8_t* Start() const { return start_; }
  uint32_t Size() const { return size_; }

 private:
  uint32_t size_ = 0;
  uint8_t* start_ = nullptr;
  uint8_t* current_ = nullptr;
};

}  // namespace kvx
