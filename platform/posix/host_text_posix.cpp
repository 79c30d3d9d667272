// Linux: 8-bit text is UTF-8, so every wide path has an exact 8-bit form.
#include <iconv.h>

#include "platform/file_system.h"
#include "platform/host_text.h"

namespace kvx::platform {

std::u16string NarrowToUtf16(const std::string& text) { return Utf8ToUtf16(text); }

bool Utf16ToNarrowExact(const std::u16string& text, std::string* narrow) {
  *narrow = Utf16ToUtf8(text);
  return true;
}

std::string NarrowAliasOf(const std::u16string& /*path*/) { return std::string(); }

bool MoveFileReplacingWide(const std::string& from, const std::u16string& to) {
  return MoveFileReplacing(from, Utf16ToUtf8(to));
}

bool CodePageToUtf8(const std::string& bytes, const char* charset, std::string* utf8) {
  iconv_t converter = iconv_open("UTF-8", charset);
  if (converter == reinterpret_cast<iconv_t>(-1)) return false;
  std::string in = bytes;
  std::string out(in.size() * 4 + 16, '\0');  // a code page byte widens to at most 4 bytes
  char* in_ptr = in.data();
  size_t in_left = in.size();
  char* out_ptr = out.data();
  size_t out_left = out.size();
  const bool ok = iconv(converter, &in_ptr, &in_left, &out_ptr, &out_left) != static_cast<size_t>(-1) &&
                  iconv(converter, nullptr, nullptr, &out_ptr, &out_left) != static_cast<size_t>(-1);
  iconv_close(converter);
  if (!ok) return false;
  out.resize(out.size() - out_left);
  *utf8 = std::move(out);
  return true;
}

}  // namespace kvx::platform
