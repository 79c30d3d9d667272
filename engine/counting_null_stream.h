// An output stream that keeps nothing: test mode decodes entries into it so their CRCs are
// checked without writing a file. It counts the bytes it was given.
#pragma once

#include <cstdint>

#include "io/qov_stream.h"

namespace kvx {

class CountingNullStream : public QovStream {
 public:
  uint32_t Read(void*, uint32_t) override { return 0; }
  uint32_t Write(const void*, uint32_t count) override {
    written_ += count;
    return count;
  }
  int Seek(uint64_t) override { return 0; }
  uint64_t Tell() override { return written_; }

  uint64_t written() const { return written_; }

 private:
  uint64_t written_ = 0;
};

}  // namespace kvx
