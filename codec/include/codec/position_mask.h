// Position mask: every 1023rd literal is XORed with the low byte of its position.
#pragma once

#include <cstdint>

namespace kvx {

void ApplyPositionMask(uint8_t* literals, uint32_t n);

}  // namespace kvx
