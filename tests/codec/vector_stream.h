// A QovStream over a growing byte vector, counting reads; writes may be capped to provoke a
// short write.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "io/qov_stream.h"

namespace kvx::test {

class VectorStream : public QovStream {
 public:
  explicit VectorStream(std::vector<uint8_t> initial = {}, size_t write_limit = SIZE_MAX)
      : bytes(std::move(initial)), write_limit_(write_limit) {}

  uint32_t Read(void* buffer, uint32_t count) override {
    ++reads;
    // Clamps to the bytes after position_, so a read at the end returns 0; reads counts every
    // call, including empty ones.
    const size_t n = std::min<size_t>(count, bytes.size() - position_);
    if (n != 0) std::memcpy(buffer, bytes.data() + position_, n);
    position_ += n;
    return static_cast<uint32_t>(n);
  }
  uint32_t Write(const void* buffer, uint32_t count) override {
    // write_limit_ caps the vector's total size: once it is reached, Write returns a short count.
    // Writes always append at the end, whatever position_ is.
    const size_t n = std::min<size_t>(count, write_limit_ - std::min(write_limit_, bytes.size()));
    const uint8_t* p = static_cast<const uint8_t*>(buffer);
    bytes.insert(bytes.end(), p, p + n);
    return static_cast<uint32_t>(n);
  }
  int Seek(uint64_t position) override {
    // Seeking exactly to the end is allowed; any position past it returns 0 and leaves position_
    // unchanged.
    if (position > bytes.size()) return 0;
    position_ = static_cast<size_t>(position);
    return 1;
  }
  uint64_t Tell() override { return position_; }

  std::vector<uint8_t> bytes;
  int reads = 0;

 private:
  size_t position_ = 0;
  size_t write_limit_;
};

}  // namespace kvx::test
