/*
 * Converts text between UTF-8 and UTF-16. A sequence that does not decode becomes U+FFFD, and a
 * lone surrogate does too. CharacterBoundaryAtMost finds a cut point that does not split a
 * surrogate pair.
 */
#include "platform/host_text.h"

#include <cstdint>

namespace kvx::platform {

namespace {
constexpr char32_t kReplacement = 0xFFFD;

void AppendUtf16(char32_t code, std::u16string* out) {
  // Above the BMP the value becomes a surrogate pair. U+1F600 minus 0x10000 is 0xF600, which gives
  // 0xD83D then 0xDE00.
  if (code >= 0x10000) {
    code -= 0x10000;
    out->push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
    out->push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
  } else {
    out->push_back(static_cast<char16_t>(code));
  }
}

void AppendUtf8(char32_t code, std::string* out) {
  if (code < 0x80) {
    out->push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out->push_back(static_cast<char>(0xC0 | code >> 6));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | code >> 12));
    out->push_back(static_cast<char>(0x80 | (code >> 6 & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | code >> 18));
    out->push_back(static_cast<char>(0x80 | (code >> 12 & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code >> 6 & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}
}  // namespace

size_t Utf8SequenceAt(std::string_view text, size_t i, char32_t* code) {
  const uint8_t lead = static_cast<uint8_t>(text[i]);
  // The lead byte sets the length from 1 to 4. A continuation byte or an invalid lead gives 0. The
  // caller must pass i < text.size().
  const size_t length = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3
                                        : (lead & 0xF8) == 0xF0 ? 4 : 0;
  // A sequence cut off by the end of the text is rejected.
  if (length == 0 || length > text.size() - i) return 0;
  char32_t value = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F
                                                                                : lead & 0x07;
  for (size_t k = 1; k < length; ++k) {
    const uint8_t next = static_cast<uint8_t>(text[i + k]);
    if ((next & 0xC0) != 0x80) return 0;
    value = value << 6 | (next & 0x3F);
  }
  static constexpr char32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
  // Rejects overlong forms, surrogates and values past U+10FFFF. C0 80 decodes to 0, which is
  // below the minimum of 0x80 for two bytes, so it returns 0.
  if (value < kMinimum[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  if (code != nullptr) *code = value;
  return length;
}

bool IsValidUtf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const size_t length = Utf8SequenceAt(text, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::u16string Utf8ToUtf16(const std::string& text) {
  std::u16string out;
  size_t i = 0;
  while (i < text.size()) {
    char32_t code = kReplacement;
    const size_t length = Utf8SequenceAt(text, i, &code);
    AppendUtf16(code, &out);
    // A bad byte gives one U+FFFD and moves on by one byte, so a decoding run can start again at
    // the next byte.
    i += length != 0 ? length : 1;
  }
  return out;
}

size_t CharacterBoundaryAtMost(std::u16string_view text, size_t limit) {
  if (text.size() <= limit) return text.size();
  // With limit 3, a high surrogate at 2 and a low one at 3, the result is 2, so the pair stays
  // whole. text[limit] exists because the size is larger than limit.
  const bool splits_pair = limit > 0 && text[limit] >= 0xDC00 && text[limit] <= 0xDFFF &&
                           text[limit - 1] >= 0xD800 && text[limit - 1] <= 0xDBFF;
  return splits_pair ? limit - 1 : limit;
}

std::string Utf16ToUtf8(const std::u16string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t code = text[i];
    if (code >= 0xD800 && code <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      // A high surrogate followed by a low one is combined; 0xD83D, 0xDE00 gives U+1F600 again.
      code = 0x10000 + ((code - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (code >= 0xD800 && code <= 0xDFFF) {
      code = kReplacement;
    }
    AppendUtf8(code, &out);
  }
  return out;
}

}  // namespace kvx::platform
