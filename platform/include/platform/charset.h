// Conversion of stored names, bytes in a Windows ANSI code page, to and from UTF-8 text. One
// backend per OS: iconv on Linux (posix/charset_iconv.cpp), the Win32 code page functions on
// Windows (win32/charset_win32.cpp).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kvx::platform {

// The whole text converted from the named charset, or nothing when the charset is unknown or
// any byte does not convert. An empty charset means the system's own ANSI code page on Windows
// and CP932 elsewhere.
std::optional<std::string> ConvertToUtf8(std::string_view bytes, const std::string& charset);

// The reverse: UTF-8 text into the named charset (empty: as for ConvertToUtf8), or nothing
// when a character has no form there.
std::optional<std::string> ConvertFromUtf8(std::string_view text, const std::string& charset);

bool CharsetKnown(const std::string& charset);

// The charsets tried in order when the user names none: UTF-8 then CP932 on Linux and in a
// Windows program whose ANSI code page is UTF-8 (the tool); the ANSI code page in any other
// Windows program (where the file system shows names that way).
std::vector<std::string> DefaultCharsets();

// True where files are created with the stored bytes as they are (Windows ANSI file functions
// in a code page other than UTF-8); false where the file system takes UTF-8 names (Linux, and
// the ANSI functions of a Windows program whose code page is UTF-8).
bool FileSystemTakesStoredBytes();

// True where a file name may hold any bytes but the separator and NUL (Linux); false where
// names are Unicode text (Windows).
bool FileNamesTakeAnyBytes();

}  // namespace kvx::platform
