/*
 * Works out, for each platform, what the host should report for a stored entry's name, attributes
 * and time, so tests can check listing rows against the writer's input. On Windows, names and
 * attributes pass through unchanged, and times become local DOS date and time packed as
 * date<<16|time. Elsewhere, names become UTF-8 with '/' separators, attributes become Unix modes,
 * and times become Unix seconds clamped to int32.
 */
#include "host_expectations.h"

#include <limits>

#include "platform/charset.h"
#include "platform/file_system.h"
#include "platform/host_text.h"

namespace kvx::test {

#ifdef _WIN32

std::string ExpectedHostName(const std::string& stored) { return stored; }

bool IsHostDirectory(uint32_t host_attributes) { return (host_attributes & 0x10) != 0; }

int32_t ExpectedHostAttributes(uint32_t windows_attributes) {
  return static_cast<int32_t>(windows_attributes);
}

int32_t EarliestHostTime() { return 0x00210000; }                       // 1980-01-01 00:00:00
int32_t LatestHostTime() { return static_cast<int32_t>(0xFF9FBF7D); }  // 2107-12-31 23:59:58

int32_t ExpectedHostTime(uint64_t filetime) {
  uint16_t date = 0;
  uint16_t time = 0;
  if (!platform::FileTimeToLocalDosDateTime(filetime, &date, &time)) {
    constexpr uint64_t k2040 = 138586464000000000;  // far from both ends in any time zone
    // A failed conversion means the time lies outside the DOS range, so the nearer end of the
    // field is returned.
    return filetime < k2040 ? EarliestHostTime() : LatestHostTime();
  }
  return static_cast<int32_t>(static_cast<uint32_t>(date) << 16 | time);
}

#else

// The whole name decoded at once (UTF-8 when it is valid, else CP932), then its separators.
std::string ExpectedHostName(const std::string& stored) {
  std::string text = stored;
  // Bytes that change on a round trip through UTF-16 are not valid UTF-8. If CP932 decoding also
  // fails, the raw bytes are kept.
  if (platform::Utf16ToUtf8(platform::Utf8ToUtf16(stored)) != stored) {
    text = platform::ConvertToUtf8(stored, "CP932").value_or(stored);
  }
  for (char& c : text) c = c == '\\' ? '/' : c;
  return text;
}

bool IsHostDirectory(uint32_t host_attributes) { return (host_attributes & 0170000) == 040000; }

int32_t ExpectedHostAttributes(uint32_t windows_attributes) {
  // The directory bit 0x10 gives 040755. Otherwise the read-only bit 0x01 picks 0100444 over
  // 0100644.
  if (windows_attributes & 0x10) return 040755;
  return (windows_attributes & 0x01) ? 0100444 : 0100644;
}

int32_t EarliestHostTime() { return std::numeric_limits<int32_t>::min(); }
int32_t LatestHostTime() { return std::numeric_limits<int32_t>::max(); }

// Unix seconds rounded toward the past; beyond the field, its ends.
int32_t ExpectedHostTime(uint64_t filetime) {
  // Above the int64 maximum the cast would turn the value negative.
  if (filetime > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return LatestHostTime();
  const int64_t ticks = static_cast<int64_t>(filetime) - 116444736000000000;
  // This floors instead of truncating toward zero: ticks -1 gives (-1-9999999)/10000000 = -1, not
  // 0.
  const int64_t seconds = (ticks - (ticks < 0 ? 9999999 : 0)) / 10000000;
  if (seconds < EarliestHostTime()) return EarliestHostTime();
  if (seconds > LatestHostTime()) return LatestHostTime();
  return static_cast<int32_t>(seconds);
}

#endif

}  // namespace kvx::test
