// Conversions of listing values into the host's record fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kvx::plugin {

// Copies name into a zero-terminated field of field_size bytes. A name that does not fit is
// cut at a character boundary: a Shift_JIS double-byte character is kept whole or dropped.
void CopyNameToField(const std::string& name, char* field, size_t field_size);

// A UTC FILETIME as the host's packed local DOS date (upper 16 bits) and time (lower 16 bits).
// A time without a DOS form is clamped: one before 1980 becomes 1980-01-01 00:00:00, one after
// 2107 becomes 2107-12-31 23:59:58.
int32_t DosDateTime(uint64_t filetime);

}  // namespace kvx::plugin
