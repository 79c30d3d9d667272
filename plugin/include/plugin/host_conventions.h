// What the host on this system expects of names, attributes, times and paths. The Windows
// host takes stored names as they are, Windows attributes and local DOS times, and extracts a
// file under the entry's own name in the destination's folder. The Linux host takes UTF-8 names
// separated by '/', Unix modes and Unix times, and wants each file at exactly the name it gives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "plugin/wcx_api.h"

namespace kvx::plugin {

// The entry's name in the host's 8-bit text, and in UTF-16.
std::string HostName(const std::string& stored);
std::u16string HostNameWide(const std::string& stored);
// Copies a host name into a zero-terminated field, cut at a character boundary.
void CopyHostName(const std::string& name, char* field, size_t field_size);
void CopyHostNameWide(const std::u16string& name, WcxChar* field, size_t field_size);
int32_t HostAttributes(uint32_t windows_attributes);
int32_t HostTime(uint64_t filetime);

// A host path in the plugin's form (backslash-separated).
std::string PluginPath(const std::string& host_path);
// True where the host's destination name is the file's exact name (Linux).
bool HostWantsExactNames();
// True where a UTF-16 path reaches files an 8-bit one cannot (Windows: names outside the code
// page, and paths past MAX_PATH through the long-path prefix).
bool WidePathsReachFurther();

}  // namespace kvx::plugin
