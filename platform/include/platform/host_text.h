// Text and paths as a host hands them over: UTF-16 from the wide entry points, the system's
// 8-bit text elsewhere (the ANSI code page on Windows, UTF-8 on Linux). The engine keeps its
// 8-bit strings; these functions bridge to the wide forms where a path has no 8-bit form.
#pragma once

#include <string>

namespace kvx::platform {

// UTF-8 and UTF-16 of the same text; a malformed sequence becomes U+FFFD.
std::u16string Utf8ToUtf16(const std::string& text);
std::string Utf16ToUtf8(const std::u16string& text);

// The system's 8-bit text as UTF-16.
std::u16string NarrowToUtf16(const std::string& text);
// The 8-bit form of UTF-16 text; false when a character has none (on Windows, one outside the
// ANSI code page; never on Linux).
bool Utf16ToNarrowExact(const std::u16string& text, std::string* narrow);
// An 8-bit name of an existing file or directory whose full name has no 8-bit form: its short
// name on Windows; "" when there is none.
std::string NarrowAliasOf(const std::u16string& path);
// Moves a file to a destination named in UTF-16, replacing it and copying across volumes.
bool MoveFileReplacingWide(const std::string& from, const std::u16string& to);

}  // namespace kvx::platform
