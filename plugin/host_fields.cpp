#include "plugin/host_fields.h"

#include <cstring>

#include "platform/file_system.h"
#include "platform/shift_jis.h"

namespace kvx::plugin {

namespace {
constexpr uint32_t kEarliestDosDateTime = 0x00210000;  // 1980-01-01 00:00:00
}

void CopyNameToField(const std::string& name, char* field, size_t field_size) {
  if (field_size == 0) return;
  const size_t limit = field_size - 1;  // room for the terminating zero
  size_t end = 0;
  while (end < name.size()) {
    const size_t width = IsDoubleByteAt(name, end) ? 2 : 1;
    if (end + width > limit) break;
    end += width;
  }
  std::memcpy(field, name.data(), end);
  field[end] = '\0';
}

int32_t DosDateTime(uint64_t filetime) {
  uint16_t date = 0;
  uint16_t time = 0;
  if (!platform::FileTimeToLocalDosDateTime(filetime, &date, &time)) {
    return static_cast<int32_t>(kEarliestDosDateTime);
  }
  return static_cast<int32_t>(static_cast<uint32_t>(date) << 16 | time);
}

}  // namespace kvx::plugin
