// Shift_JIS byte classes. Stored names are in a double-byte ANSI code page whose second byte
// may be 0x5C, the backslash: such a byte belongs to its character and separates nothing.
// The one definition for every layer; platform holds it because its POSIX backend maps
// separators at the OS boundary, below the path helpers in io/.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kvx {

constexpr bool IsShiftJisLead(uint8_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }
constexpr bool IsShiftJisTrail(uint8_t b) { return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC); }

// True when text[i] and text[i + 1] form one double-byte character.
constexpr bool IsDoubleByteAt(std::string_view text, size_t i) {
  return i + 1 < text.size() && IsShiftJisLead(static_cast<uint8_t>(text[i])) &&
         IsShiftJisTrail(static_cast<uint8_t>(text[i + 1]));
}

// The length of the longest start of text, at most `limit` bytes, that ends between
// characters: a double-byte character is kept whole or left out.
constexpr size_t CharacterBoundaryAtMost(std::string_view text, size_t limit) {
  size_t end = 0;
  while (end < text.size()) {
    const size_t width = IsDoubleByteAt(text, end) ? 2 : 1;
    if (end + width > limit) break;
    end += width;
  }
  return end;
}

}  // namespace kvx
