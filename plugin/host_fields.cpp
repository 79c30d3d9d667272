#include "plugin/host_fields.h"

#include <cstring>

#include "platform/file_system.h"
#include "platform/shift_jis.h"

namespace kvx::plugin {

namespace {
constexpr uint32_t kEarliestDosDateTime = 0x00210000;  // 1980-01-01 00:00:00
constexpr uint32_t kLatestDosDateTime = 0xFF9FBF7D;    // 2107-12-31 23:59:58
// Between the two ends of the DOS range in every time zone: a time without a DOS form lies
// before 1980 when it is earlier than this, after 2107 when it is later.
constexpr uint64_t kMiddleOfDosRange = 138586464000000000;  // 2040-03-01 00:00:00 UTC
}  // namespace

void CopyNameToField(const std::string& name, char* field, size_t field_size) {
  if (field_size == 0) return;
  // Room for the terminating zero.
  const size_t end = CharacterBoundaryAtMost(name, field_size - 1);
  std::memcpy(field, name.data(), end);
  field[end] = '\0';
}

int32_t DosDateTime(uint64_t filetime) {
  uint16_t date = 0;
  uint16_t time = 0;
  if (!platform::FileTimeToLocalDosDateTime(filetime, &date, &time)) {
    return static_cast<int32_t>(filetime < kMiddleOfDosRange ? kEarliestDosDateTime
                                                             : kLatestDosDateTime);
  }
  return static_cast<int32_t>(static_cast<uint32_t>(date) << 16 | time);
}

}  // namespace kvx::plugin
