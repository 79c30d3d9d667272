// Byte streams: one abstract interface for archive files, output files and memory blocks.
// Streams never throw; they report through counts, 1/0 results and the end-of-stream flag.
#pragma once

#include <cstdint>
#include <string>

namespace kvx {

class QovStream {
 public:
  virtual ~QovStream() = default;

  virtual int32_t IsEnd() const { return end_of_stream_; }
  virtual uint32_t Read(void* buffer, uint32_t count) = 0;
  virtual uint32_t Write(const void* buffer, uint32_t count) = 0;
  virtual int Seek(uint64_t position) = 0;  // absolute position; 1 ok, 0 failed
  virtual uint64_t Tell() = 0;

  // Typed values, little-endian; exactly one Read or Write each.
  virtual uint8_t ReadUInt8();
  virtual uint32_t WriteUInt8(uint8_t value);
  virtual uint16_t ReadUInt16();
  virtual uint32_t WriteUInt16(uint16_t value);
  virtual uint32_t ReadUInt32();
  virtual uint32_t WriteUInt32(uint32_t value);
  virtual int32_t ReadInt32();
  virtual uint32_t WriteInt32(int32_t value);
  virtual int32_t ReadLong();
  virtual uint32_t WriteLong(int32_t value);
  // Length-prefixed strings (4- or 2-byte length); a short read gives "".
  virtual std::string ReadString32();
  virtual uint32_t WriteString32(const std::string& text);
  virtual std::string ReadString16();
  virtual uint32_t WriteString16(const std::string& text);

 protected:
  int32_t end_of_stream_ = 1;
};

}  // namespace kvx
