// Windows backend of the name conversion: the system's code page functions, through UTF-16.
#include <windows.h>

#include <cctype>
#include <cstdlib>

#include "platform/charset.h"

namespace kvx::platform {

namespace {

// Code page number for a charset name: "CP932", "932", "SHIFT_JIS", "UTF-8"; the empty name
// is the system's ANSI code page. Zero when unknown.
UINT CodePage(const std::string& charset) {
  if (charset.empty()) return CP_ACP;
  std::string upper;
  for (char c : charset) upper.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  if (upper == "UTF-8" || upper == "UTF8") return CP_UTF8;
  if (upper == "SHIFT_JIS" || upper == "SJIS" || upper == "SHIFT-JIS") return 932;
  std::string digits = upper.rfind("CP", 0) == 0 ? upper.substr(2)
                       : upper.rfind("WINDOWS-", 0) == 0 ? upper.substr(8)
                                                         : upper;
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return 0;
  UINT page = static_cast<UINT>(std::strtoul(digits.c_str(), nullptr, 10));
  return IsValidCodePage(page) ? page : 0;
}

// The text as UTF-16, or nothing when a byte sequence is invalid in the code page.
std::optional<std::wstring> WideOf(UINT page, std::string_view bytes) {
  const int size = static_cast<int>(bytes.size());
  const int count = MultiByteToWideChar(page, MB_ERR_INVALID_CHARS, bytes.data(), size, nullptr, 0);
  if (count <= 0) return std::nullopt;
  std::wstring wide(static_cast<size_t>(count), L'\0');
  MultiByteToWideChar(page, MB_ERR_INVALID_CHARS, bytes.data(), size, wide.data(), count);
  return wide;
}

// UTF-16 text in the code page, or nothing when a character has no exact form there.
std::optional<std::string> NarrowOf(UINT page, const std::wstring& wide) {
  const int wide_count = static_cast<int>(wide.size());
  BOOL lossy = FALSE;
  BOOL* lossy_ptr = page == CP_UTF8 ? nullptr : &lossy;  // UTF-8 takes no such flag
  const DWORD flags = page == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS;
  const int count =
      WideCharToMultiByte(page, flags, wide.data(), wide_count, nullptr, 0, nullptr, lossy_ptr);
  if (count <= 0 || lossy) return std::nullopt;
  std::string out(static_cast<size_t>(count), '\0');
  WideCharToMultiByte(page, flags, wide.data(), wide_count, out.data(), count, nullptr, nullptr);
  return out;
}

// Text from one code page into another through UTF-16; nothing when either step fails.
std::optional<std::string> Recode(std::string_view text, UINT from, UINT to) {
  if (text.empty()) return std::string();
  const std::optional<std::wstring> wide = WideOf(from, text);
  if (!wide) return std::nullopt;
  return NarrowOf(to, *wide);
}

// A program whose ANSI code page is UTF-8 (the tool, by its manifest) names files in Unicode
// as Linux does, so it reads stored names by Linux's rule and creates them decoded. Any other
// program sees names the way the system's code page shows them.
bool AnsiCodePageIsUtf8() { return GetACP() == CP_UTF8; }

}  // namespace

std::optional<std::string> ConvertToUtf8(std::string_view bytes, const std::string& charset) {
  const UINT page = CodePage(charset);
  if (page == 0 && !charset.empty()) return std::nullopt;
  return Recode(bytes, page, CP_UTF8);
}

std::optional<std::string> ConvertFromUtf8(std::string_view text, const std::string& charset) {
  const UINT page = CodePage(charset);
  if (page == 0 && !charset.empty()) return std::nullopt;
  return Recode(text, CP_UTF8, page);
}

bool CharsetKnown(const std::string& charset) { return charset.empty() || CodePage(charset) != 0; }

std::vector<std::string> DefaultCharsets() {
  if (AnsiCodePageIsUtf8()) return {"UTF-8", "CP932"};
  return {""};
}

bool FileSystemTakesStoredBytes() { return !AnsiCodePageIsUtf8(); }

bool FileNamesTakeAnyBytes() { return false; }

}  // namespace kvx::platform
