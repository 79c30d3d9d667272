// The engine's one exception type: a read or write that came up short, or stored data that
// do not hold together. Its text is always empty.
#pragma once

#include <cstdint>
#include <string>

namespace kvx {

class QovException {
 public:
  static constexpr int32_t kReadError = 5;   // short read or inconsistent stored data
  static constexpr int32_t kWriteError = 6;  // short write

  explicit QovException(int32_t code) : code(code) {}

  int32_t reserved = 0;
  int32_t code;
  std::string text;
};

}  // namespace kvx
