// The engine's one exception type: a read or write that came up short, or stored data that
// do not hold together. `reason` names what went wrong with the stored data (kNone for a
// failed read or write of a file).
#pragma once

#include <cstdint>

#include "codec/block_error.h"

namespace kvx {

class QovException {
 public:
  static constexpr int32_t kReadError = 5;   // short read or inconsistent stored data
  static constexpr int32_t kWriteError = 6;  // short write

  explicit QovException(int32_t code, BlockError reason = BlockError::kNone)
      : code(code), reason(reason) {}
  // Stored data that do not decode: code 5 with the reason.
  static QovException Corrupt(BlockError reason) { return QovException(kReadError, reason); }

  int32_t code;
  BlockError reason;
};

}  // namespace kvx
