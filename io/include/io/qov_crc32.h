// CRC-32 (ISO-HDLC / zlib): reflected polynomial 0xEDB88320, check value 0xCBF43926.
#pragma once

#include <cstdint>

namespace kvx {

class QovCrc32 {
 public:
  QovCrc32();  // builds the process-wide tables on first use
  virtual ~QovCrc32() = default;

  // Continues a finished CRC over more bytes; Update(data, n, 0) is the CRC of the block.
  virtual uint32_t Update(const void* data, uint32_t length, uint32_t crc) const;
  virtual uint32_t Compute(const void* data, uint32_t length) const;
  // CRC of part 1 followed by part 2; length1 is not needed.
  virtual uint32_t Combine(uint32_t crc1, uint64_t length1, uint32_t crc2, uint64_t length2) const;
};

// The reference one-table-lookup-per-byte form; the fast paths must agree with it.
uint32_t Crc32Bytewise(const void* data, uint32_t length, uint32_t crc);
// The portable eight-bytes-per-step table form that Update uses when the processor has no
// carry-less multiplication (and for short blocks and tails).
uint32_t Crc32Sliced(const void* data, uint32_t length, uint32_t crc);

}  // namespace kvx
