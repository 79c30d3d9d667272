#include "sevenzip/item_names.h"

#include <cstdint>
#include <optional>

#include "platform/charset.h"
#include "platform/host_text.h"

namespace kvx::sevenzip {

std::u16string ItemPath(const std::string& stored, const std::string& charset) {
  std::u16string path;
  if (platform::IsValidUtf8(stored)) {
    path = platform::Utf8ToUtf16(stored);
  } else if (std::optional<std::string> text = platform::ConvertToUtf8(stored, charset)) {
    path = platform::Utf8ToUtf16(*text);
  } else {
    path = platform::NarrowToUtf16(stored);  // the system's reading, unmappable bytes replaced
  }
  // Both separate parts, as for every reader of the format.
  for (char16_t& unit : path) {
    if (unit == u'/') unit = u'\\';
  }
  return path;
}

std::string CodePageCharset(uint32_t code_page) { return "CP" + std::to_string(code_page); }

}  // namespace kvx::sevenzip
