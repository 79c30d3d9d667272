// What the host on this system should see of a stored entry: Windows takes the stored bytes,
// Windows attributes and local DOS times; Linux takes UTF-8 names with '/', Unix modes and
// Unix times.
#pragma once

#include <cstdint>
#include <string>

namespace kvx::test {

std::string ExpectedHostName(const std::string& stored);
int32_t ExpectedHostAttributes(uint32_t windows_attributes);
int32_t ExpectedHostTime(uint64_t filetime);
// The ends of the host's time field, where times past them are clamped.
int32_t EarliestHostTime();
int32_t LatestHostTime();
// Whether a row's attributes, as the host got them, mark a directory.
bool IsHostDirectory(uint32_t host_attributes);

}  // namespace kvx::test
