/*
 * Serves reads and writes from a buffer of size_ bytes through one cursor, current_, which both
 * move forward by the bytes they copy; Seek and Tell set and report that cursor as an offset from
 * start_.
 */
#include "io/qov_memory_stream.h"

#include <algorithm>
#include <cstring>

namespace kvx {

uint32_t QovMemoryStream::Read(void* buffer, uint32_t count) {
  uint32_t position = static_cast<uint32_t>(current_ - start_);
  // With size_ 10 and the cursor at 7, a request of 5 copies 3 bytes; a cursor at or past the end
  // copies nothing.
  uint32_t n = position < size_ ? std::min(count, size_ - position) : 0;
  if (n > 0) std::memcpy(buffer, current_, n);
  current_ += n;
  return n;
}

uint32_t QovMemoryStream::Write(const void* buffer, uint32_t count) {
  uint32_t position = static_cast<uint32_t>(current_ - start_);
  uint32_t n = position < size_ ? std::min(count, size_ - position) : 0;
  if (n > 0) std::memcpy(current_, buffer, n);
  current_ += n;
  return n;
}

int QovMemoryStream::Seek(uint64_t position) {
  // Any position of 2^31 or more is refused, so the offset always fits the signed 32-bit form Tell
  // reports.
  if (position >> 32 != 0 || static_cast<int32_t>(position) < 0) return 0;
  if (position >= size_) return 0;  // even the exact end is refused
  current_ = start_ + position;
  return 1;
}

uint64_t QovMemoryStream::Tell() {
  // The offset is a signed 32-bit quantity, widened with its sign.
  return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(current_ - start_)));
}

}  // namespace kvx
