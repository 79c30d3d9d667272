// An entry's path as 7-Zip shows it and creates it.
#pragma once

#include <cstdint>
#include <string>

namespace kvx::sevenzip {

// The stored name in UTF-16: as UTF-8 when it is valid UTF-8 (how names outside the writer's
// code pages are stored), else in the code page the user named with -mcp (`charset`, e.g.
// "CP932"; empty: the system's ANSI code page, as the Total Commander plugin reads it), with
// '\' between its parts.
std::u16string ItemPath(const std::string& stored, const std::string& charset);

// The charset name of a code page number the user gave (932 -> "CP932").
std::string CodePageCharset(uint32_t code_page);

}  // namespace kvx::sevenzip
