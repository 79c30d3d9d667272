#include "codec/qov_range_decoder.h"

namespace kvx {

void QovRangeDecoder::Start(const uint8_t* stream, uint32_t size) {
  next_ = stream;
  end_ = stream + size;
  overread_ = 0;
  NextByte();  // the encoder's leading carry byte carries no information
  Buffer = NextByte();
  Low = Buffer >> 1;
  Range = block::kRangeStart;
}

}  // namespace kvx
