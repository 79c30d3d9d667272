// How the block decoder reports progress inside a block to whoever runs it.
#pragma once

#include <cstdint>

namespace kvx {

// How far a stage read its coded stream: bytes left unread, and bytes read past its end
// (which read as zeros). The exact check of a decoded block looks at both.
struct StreamUse {
  uint32_t unread = 0;
  uint32_t overread = 0;
};

class BlockProgressListener {
 public:
  // block_progress is the block's BlockProgress so far. Returns false when the work buffers
  // were released meanwhile (a cancel request): decoding then stops without touching them.
  virtual bool OnBlockProgress(uint64_t block_progress) = 0;

 protected:
  ~BlockProgressListener() = default;
};

}  // namespace kvx
