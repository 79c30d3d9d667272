// Text and paths as a host hands them over: UTF-16 from the wide entry points, the system's
// 8-bit text elsewhere (the ANSI code page on Windows, UTF-8 on Linux). The engine keeps its
// 8-bit strings; these functions bridge to the wide forms where a path has no 8-bit form.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace kvx::platform {

// The length (1 to 4) of the well-formed UTF-8 sequence that starts at text[i], its code point
// in *code when asked for; 0 when none starts there: a stray or cut-short sequence, an overlong
// form, a surrogate or a code past U+10FFFF. The one UTF-8 reader of the toolkit.
size_t Utf8SequenceAt(std::string_view text, size_t i, char32_t* code = nullptr);
// True when the whole text is well-formed UTF-8.
bool IsValidUtf8(std::string_view text);

// UTF-8 and UTF-16 of the same text; a malformed sequence becomes U+FFFD.
std::u16string Utf8ToUtf16(const std::string& text);
std::string Utf16ToUtf8(const std::u16string& text);

// The length of the longest start of text, at most `limit` units, that keeps every surrogate
// pair whole.
size_t CharacterBoundaryAtMost(std::u16string_view text, size_t limit);

// The system's 8-bit text as UTF-16.
std::u16string NarrowToUtf16(const std::string& text);
// The 8-bit form of UTF-16 text; false when a character has none (on Windows, one outside the
// ANSI code page; never on Linux).
bool Utf16ToNarrowExact(const std::u16string& text, std::string* narrow);

// The system's 8-bit text (a command-line argument) as a path the standard library opens:
// through UTF-16 on Windows, the bytes as they are on Linux.
std::filesystem::path NarrowToPath(const std::string& text);
// A path as UTF-8 text for messages and names: Windows' UTF-16 converted (a lone surrogate
// becomes U+FFFD), Linux's bytes as they are.
std::string PathToUtf8(const std::filesystem::path& path);

}  // namespace kvx::platform
