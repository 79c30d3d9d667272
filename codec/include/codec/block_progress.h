// How the block decoder reports progress inside a block to whoever runs it.
#pragma once

#include <cstdint>

namespace kvx {

class BlockProgressListener {
 public:
  // block_progress is the block's BlockProgress so far. Returns false when the work buffers
  // were released meanwhile (a cancel request): decoding then stops without touching them.
  virtual bool OnBlockProgress(uint64_t block_progress) = 0;

 protected:
  ~BlockProgressListener() = default;
};

}  // namespace kvx
