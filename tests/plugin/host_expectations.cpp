#include "host_expectations.h"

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

int32_t ExpectedHostTime(uint64_t filetime) {
  uint16_t date = 0;
  uint16_t time = 0;
  if (!platform::FileTimeToLocalDosDateTime(filetime, &date, &time)) return 0x00210000;
  return static_cast<int32_t>(static_cast<uint32_t>(date) << 16 | time);
}

#else

// The whole name decoded at once (UTF-8 when it is valid, else CP932), then its separators.
std::string ExpectedHostName(const std::string& stored) {
  std::string text = stored;
  if (platform::Utf16ToUtf8(platform::Utf8ToUtf16(stored)) != stored) {
    text = platform::ConvertToUtf8(stored, "CP932").value_or(stored);
  }
  for (char& c : text) c = c == '\\' ? '/' : c;
  return text;
}

bool IsHostDirectory(uint32_t host_attributes) { return (host_attributes & 0170000) == 040000; }

int32_t ExpectedHostAttributes(uint32_t windows_attributes) {
  if (windows_attributes & 0x10) return 040755;
  return (windows_attributes & 0x01) ? 0100444 : 0100644;
}

int32_t ExpectedHostTime(uint64_t filetime) {
  return static_cast<int32_t>((static_cast<int64_t>(filetime) - 116444736000000000) / 10000000);
}

#endif

}  // namespace kvx::test
