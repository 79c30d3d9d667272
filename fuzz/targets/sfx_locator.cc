// The locator reads the file through its own stream and streams candidate blocks through a
// chunk buffer; the oracle here scans the input in memory as the block format reads.
#include <algorithm>

#include "engine/sfx_locator.h"
#include "targets/fuzz_support.h"
#include "targets/fuzz_targets.h"

namespace kvx::fuzz {
namespace {

constexpr size_t kSearchWindow = 1048576;
constexpr uint8_t kMarker[4] = {'K', 'V', 'X', 'S'};

uint32_t Le32At(const uint8_t* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Position after the first block, in file order, whose marker starts in the window, whose
// length k satisfies 4 <= k < file size and fits the file from its marker, and whose last
// four bytes are the CRC-32 of the others; 0 when there is none.
int64_t ExpectedOffset(const uint8_t* file, size_t size) {
  const size_t window = std::min(size, kSearchWindow);
  for (size_t i = 0; i + 8 <= window; ++i) {
    if (!std::equal(kMarker, kMarker + 4, file + i)) continue;
    const uint64_t length = Le32At(file + i + 4);
    if (length < 4 || length >= size || length > size - i) continue;
    const uint8_t* block = file + i;
    if (BitwiseCrc32(block, length - 4) == Le32At(block + length - 4))
      return static_cast<int64_t>(i + length);
  }
  return 0;
}

}  // namespace

int FuzzSfxLocator(const uint8_t* data, size_t size) {
  const std::string path = WriteScratchFile("sfx_input.exe", data, size);
  KVX_FUZZ_CHECK(LocateArchiveOffset(path) == ExpectedOffset(data, size));
  return 0;
}

}  // namespace kvx::fuzz
