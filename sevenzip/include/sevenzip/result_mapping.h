// The one table where the engine's outcomes become 7-Zip's codes: an archive's opening, and
// each item's extraction or test.
#pragma once

#include <cstdint>

#include "engine/status.h"
#include "sevenzip/seven_zip_com.h"

namespace kvx::sevenzip {

// What Open answers for a directory read that failed, and the archive's error flags when the
// file is a KVX archive that cannot be listed (7-Zip then shows it with its errors).
struct OpenVerdict {
  HRESULT result = S_OK;
  uint32_t error_flags = 0;
};
// stream_failure: the first error the host's stream answered with (S_OK: none).
OpenVerdict OpenResult(const Status& status, HRESULT stream_failure);

// An item's result for SetOperationResult. key_unconfirmed: no key the user gave decodes the
// archive's data, so data that fail to decode read as a wrong password.
int32_t OperationResult(const Status& outcome, bool key_unconfirmed);

// The HRESULT that ends Extract early for an outcome no item result says: a write refused or
// a read failed by the host's streams, a stop. S_OK for every outcome an item result tells.
HRESULT WalkEndingResult(const Status& outcome, HRESULT host_failure);

}  // namespace kvx::sevenzip
