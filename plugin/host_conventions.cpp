/*
 * Converts the archive's stored names, attributes and times into the forms the host shows, and the
 * host's paths into the plugin's. On Windows names pass through as stored, attributes are
 * unchanged, times become local DOS date-times, wide paths are preferred and the entry's own name
 * is used. Elsewhere each name component becomes UTF-8 joined by '/', attributes become Unix modes
 * and times Unix seconds, and the host's name is taken as exact. The copy functions fit a name
 * into a fixed field with its terminating zero.
 */
#include "plugin/host_conventions.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "io/engine_paths.h"
#include "platform/charset.h"
#include "platform/file_system.h"
#include "platform/host_text.h"
#include "plugin/host_fields.h"

namespace kvx::plugin {

#if defined(_WIN32)

std::string HostName(const std::string& stored) { return stored; }

std::u16string HostNameWide(const std::string& stored) { return platform::NarrowToUtf16(stored); }

void CopyHostName(const std::string& name, char* field, size_t field_size) {
  CopyNameToField(name, field, field_size);
}

int32_t HostAttributes(uint32_t windows_attributes) {
  return static_cast<int32_t>(windows_attributes);
}

int32_t HostTime(uint64_t filetime) { return DosDateTime(filetime); }

std::string PluginPath(const std::string& host_path) { return host_path; }

// The host's name only picks the folder; the entry's own name is used inside it.
bool HostWantsExactNames() { return false; }

bool WidePathsReachFurther() { return true; }

#else

namespace {

constexpr int32_t kModeDirectory = 040755;
constexpr int32_t kModeFile = 0100644;
constexpr int32_t kModeReadOnlyFile = 0100444;
constexpr int64_t kUnixEpoch = 116444736000000000;  // 1970-01-01 as a FILETIME
constexpr int64_t kTicksPerSecond = 10000000;

// Bytes no charset explains are kept readable as %XX.
std::string Escaped(const std::string& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    // '%' is escaped as well, so an escape in the output cannot be confused with a literal: byte
    // 0xE9 becomes "%E9" and '%' becomes "%25".
    if (c < 0x80 && c != '%') {
      out.push_back(static_cast<char>(c));
    } else {
      out += {'%', kDigits[c >> 4], kDigits[c & 15]};
    }
  }
  return out;
}

}  // namespace

// Names are UTF-8 when they are valid UTF-8, else CP932, the archives' usual code page.
std::string HostName(const std::string& stored) {
  const bool utf8 = platform::IsValidUtf8(stored);
  std::string name;
  bool first = true;
  // When the name is not UTF-8, double-byte characters are split on as whole units.
  for (const std::string& part : SplitPath(stored, "\\", /*double_byte_aware=*/!utf8)) {
    if (!first) name.push_back('/');
    first = false;
    if (utf8) {
      name += part;
    } else {
      // Each component converts separately, so one bad component is escaped while the others still
      // read normally.
      name += platform::ConvertToUtf8(part, "CP932").value_or(Escaped(part));
    }
  }
  return name;
}

std::u16string HostNameWide(const std::string& stored) {
  return platform::Utf8ToUtf16(HostName(stored));
}

void CopyHostName(const std::string& name, char* field, size_t field_size) {
  if (field_size == 0) return;
  size_t end = std::min(name.size(), field_size - 1);
  // Never end inside a UTF-8 sequence: back off over continuation bytes.
  if (end < name.size()) {
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
  }
  name.copy(field, end);
  field[end] = '\0';
}

int32_t HostAttributes(uint32_t windows_attributes) {
  // The directory flag wins over read-only.
  if (windows_attributes & platform::kAttributeDirectory) return kModeDirectory;
  return (windows_attributes & platform::kAttributeReadOnly) ? kModeReadOnlyFile : kModeFile;
}

// Whole seconds rounded toward the past, as the file's time on disk counts them; clamped to
// the field, a FILETIME past the latest one included.
int32_t HostTime(uint64_t filetime) {
  const int64_t ticks = static_cast<int64_t>(std::min(filetime, platform::kLatestFileTime)) - kUnixEpoch;
  // This is floor division: -15,000,000 ticks (1.5 s before the epoch) gives -1 - 1 = -2 seconds.
  const int64_t seconds = ticks / kTicksPerSecond - (ticks % kTicksPerSecond < 0 ? 1 : 0);
  return static_cast<int32_t>(std::clamp<int64_t>(seconds, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

std::string PluginPath(const std::string& host_path) {
  std::string path = host_path;
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

bool HostWantsExactNames() { return true; }

bool WidePathsReachFurther() { return false; }

#endif

void CopyHostNameWide(const std::u16string& name, WcxChar* field, size_t field_size) {
  if (field_size == 0) return;
  // Cut at a character boundary so a surrogate pair is never split.
  const size_t end = platform::CharacterBoundaryAtMost(name, field_size - 1);
  name.copy(field, end);
  field[end] = u'\0';
}

}  // namespace kvx::plugin
