// Linux: 8-bit text is UTF-8, so every wide path has an exact 8-bit form.
#include "platform/host_text.h"

namespace kvx::platform {

std::u16string NarrowToUtf16(const std::string& text) { return Utf8ToUtf16(text); }

bool Utf16ToNarrowExact(const std::u16string& text, std::string* narrow) {
  *narrow = Utf16ToUtf8(text);
  return true;
}

std::filesystem::path NarrowToPath(const std::string& text) { return text; }

std::string PathToUtf8(const std::filesystem::path& path) { return path.native(); }

}  // namespace kvx::platform
