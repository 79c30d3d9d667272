// A fast byte-oriented packer for data kept in memory only: decoded blocks that the mount may
// need again are held packed, about a third of their size for text, and unpacked in a small
// fraction of what decoding them again costs. The format is this program's own and never
// reaches a file. Matches reach back at most kQuickPackWindow bytes, so inputs of up to that
// size pack and unpack on their own.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kvx {

inline constexpr uint32_t kQuickPackWindow = 65536;

// Room QuickPack may need for `size` input bytes.
constexpr size_t QuickPackBound(size_t size) { return size + size / 255 + 16; }

// Packs `size` (at most kQuickPackWindow) bytes into `out` (QuickPackBound(size) bytes);
// returns the packed size.
size_t QuickPack(const uint8_t* in, size_t size, uint8_t* out);

// Unpacks `packed`, which holds `size` bytes, into `out` (`size` bytes of room), stopping
// once the first `want` of them are out; the rest of `out` may be written over. False when
// the input is not such data; nothing is read or written outside the two buffers even then.
bool QuickUnpack(const uint8_t* packed, size_t packed_size, uint8_t* out, size_t size, size_t want);

}  // namespace kvx
