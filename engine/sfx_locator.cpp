#include "engine/sfx_locator.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "engine/container_format.h"
#include "io/little_endian.h"
#include "io/qov_crc32.h"
#include "io/qov_file_stream.h"

namespace kvx {

namespace c = container;

namespace {

constexpr uint32_t kCandidateChunkBytes = 65536;

// True when the `length` bytes at `position` can be read and the CRC-32 of all but their
// last four equals those four. The block is streamed through `chunk`, never held whole.
bool BlockChecksumMatches(QovFileStream& file, const QovCrc32& crc32, uint64_t position,
                          uint32_t length, std::vector<uint8_t>& chunk) {
  if (!file.Seek(position)) return false;
  const uint32_t covered = length - c::kSfxChecksumBytes;
  uint32_t crc = 0;
  uint8_t stored[c::kSfxChecksumBytes];
  for (uint32_t done = 0; done < length;) {
    const uint32_t want = std::min(kCandidateChunkBytes, length - done);
    if (file.Read(chunk.data(), want) != want) return false;
    if (done < covered) crc = crc32.Update(chunk.data(), std::min(want, covered - done), crc);
    for (uint32_t j = std::max(done, covered); j < done + want; ++j) stored[j - covered] = chunk[j - done];
    done += want;
  }
  return crc == LoadLe32(stored);
}

}  // namespace

int32_t LocateArchiveOffset(const std::string& path) {
  QovFileStream file;
  const uint64_t file_size = file.OpenRead(path) ? file.GetSize() : 0;
  const uint32_t window_size =
      static_cast<uint32_t>(std::min<uint64_t>(file_size, c::kSfxSearchWindow));
  if (window_size < c::kSfxMinLength) return 0;
  std::vector<uint8_t> window(window_size);
  const uint32_t window_read = file.Read(window.data(), window_size);

  const QovCrc32 crc32;
  std::vector<uint8_t> chunk(kCandidateChunkBytes);
  for (uint32_t i = 0; window_read >= c::kSfxHeaderBytes && i <= window_read - c::kSfxHeaderBytes; ++i) {
    if (LoadLe32(window.data() + i + c::kSfxMarkerOffset) != c::kMagicSfx) continue;
    const uint32_t length = LoadLe32(window.data() + i + c::kSfxLengthOffset);
    if (length < c::kSfxMinLength || length >= file_size) continue;
    if (BlockChecksumMatches(file, crc32, i, length, chunk))
      return static_cast<int32_t>(static_cast<uint64_t>(i) + length);
  }
  return 0;
}

}  // namespace kvx
