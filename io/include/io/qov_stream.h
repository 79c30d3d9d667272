// Byte streams: one abstract interface for archive files, output files and memory blocks.
// Streams never throw; they report through counts and 1/0 results.
#pragma once

#include <cstdint>

namespace kvx {

class QovStream {
 public:
  virtual ~QovStream() = default;

  virtual uint32_t Read(void* buffer, uint32_t count) = 0;
  virtual uint32_t Write(const void* buffer, uint32_t count) = 0;
  virtual int Seek(uint64_t position) = 0;  // absolute position; 1 ok, 0 failed
  virtual uint64_t Tell() = 0;
  // The system's code of the last failed read or write, 0 when the stream cannot tell.
  virtual int LastError() const { return 0; }
};

}  // namespace kvx
