// Windows: 8-bit text is the ANSI code page; wide paths reach the system through the W functions.
#include <windows.h>

#include "platform/host_text.h"

namespace kvx::platform {

namespace {

// A unit-for-unit copy, since wchar_t is UTF-16 on Windows.
std::wstring ToWide(const std::u16string& text) { return std::wstring(text.begin(), text.end()); }

}  // namespace

std::u16string NarrowToUtf16(const std::string& text) {
  // Zero length is an error to MultiByteToWideChar, so empty input returns early; a failed
  // conversion also gives an empty string.
  if (text.empty()) return std::u16string();
  const int length = static_cast<int>(text.size());
  // The first call only sizes the result; the explicit length means no terminator is counted.
  const int count = MultiByteToWideChar(CP_ACP, 0, text.data(), length, nullptr, 0);
  if (count <= 0) return std::u16string();
  std::wstring wide(static_cast<size_t>(count), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.data(), length, wide.data(), count);
  return std::u16string(wide.begin(), wide.end());
}

bool Utf16ToNarrowExact(const std::u16string& text, std::string* narrow) {
  narrow->clear();
  if (text.empty()) return true;
  const std::wstring wide = ToWide(text);
  const int length = static_cast<int>(wide.size());
  BOOL substituted = FALSE;
  // WC_NO_BEST_FIT_CHARS and the substituted flag refuse any character without an exact form in
  // the code page, instead of writing a lookalike or default character; a refusal already shows in
  // this sizing pass.
  const int count = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), length,
                                        nullptr, 0, nullptr, &substituted);
  if (count <= 0 || substituted) return false;
  narrow->resize(static_cast<size_t>(count));
  WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), length, narrow->data(), count,
                      nullptr, &substituted);
  return !substituted;
}

std::filesystem::path NarrowToPath(const std::string& text) {
  const std::u16string wide = NarrowToUtf16(text);
  // Built from wide units, so std::filesystem never reinterprets the bytes in another code page.
  return std::wstring(wide.begin(), wide.end());
}

std::string PathToUtf8(const std::filesystem::path& path) {
  const std::wstring& native = path.native();
  return Utf16ToUtf8(std::u16string(native.begin(), native.end()));
}

}  // namespace kvx::platform
