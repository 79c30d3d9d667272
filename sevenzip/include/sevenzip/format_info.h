// What 7-Zip learns of the format before it opens anything: the handler's properties (name,
// class id, extension, the signatures of every layout's head, the flags that let it find an
// archive after other data), and a cheap check of a head's first bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sevenzip/seven_zip_com.h"

namespace kvx::sevenzip {

HRESULT HandlerProperty(PROPID id, PROPVARIANT* value);

// IsArc: kIsArcYes when the bytes begin a KVX head (or a self-extractor's block before one)
// whose sizes are possible, kIsArcNeedMore when they are too few to tell, else kIsArcNo.
uint32_t KVX7Z_CALL IsKvxHead(const uint8_t* bytes, size_t size);

}  // namespace kvx::sevenzip
