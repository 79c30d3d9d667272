// An output stream that appends to a byte vector up to a limit. The directory reader decodes
// a compressed directory into it, so memory follows the bytes the blocks really produce
// rather than the decoded size the file claims.
#pragma once

#include <cstdint>
#include <vector>

#include "io/qov_stream.h"

namespace kvx {

class GrowingOutputStream : public QovStream {
 public:
  GrowingOutputStream(std::vector<uint8_t>* bytes, uint64_t limit) : bytes_(bytes), limit_(limit) {}

  uint32_t Read(void*, uint32_t) override { return 0; }
  // Writes what fits under the limit; a short count tells the caller the rest did not.
  uint32_t Write(const void* buffer, uint32_t count) override {
    const uint64_t room = limit_ - bytes_->size();
    const uint32_t n = room < count ? static_cast<uint32_t>(room) : count;
    const auto* first = static_cast<const uint8_t*>(buffer);
    bytes_->insert(bytes_->end(), first, first + n);
    return n;
  }
  int Seek(uint64_t) override { return 0; }
  uint64_t Tell() override { return bytes_->size(); }

 private:
  std::vector<uint8_t>* bytes_;
  uint64_t limit_;
};

}  // namespace kvx
