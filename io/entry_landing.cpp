/*
 * Decides whether an archive entry may be written. OfStoredName cuts the stored name to its used
 * part and refuses absolute, colon, NUL and dot-only names; it then splits the name at either
 * separator and checks each component for device names. OfComponents applies the last-component
 * rule and the device check to names the caller has already split. OfTarget refuses a final path
 * that is the archive itself.
 */
#include "io/entry_landing.h"

#include <cstdint>

#include "io/engine_paths.h"
#include "platform/file_system.h"
#include "platform/shift_jis.h"

namespace kvx {

namespace {

// Windows trims trailing dots and spaces from a component, so "..", ". ." and "... " all
// lead to the parent or the directory itself, and an empty component makes a path absolute
// or doubles a separator.
bool IsDotsAndSpacesOnly(const std::string& name, size_t begin, size_t end) {
  // An empty range returns true, so an empty component from a leading or doubled separator is
  // refused too.
  for (size_t i = begin; i < end; ++i) {
    if (name[i] != '.' && name[i] != ' ') return false;
  }
  return true;
}

}  // namespace

std::string UsedPartOfName(const std::string& stored_name, int keep_paths) {
  if (keep_paths) return stored_name;
  // For example "dir\\file" gives last 3 and "file"; a name ending in a backslash leaves "", which
  // IsSafeRelativeName then refuses.
  const int32_t last = FindLastChar(stored_name.c_str(), '\\');
  return last < 0 ? stored_name : stored_name.substr(static_cast<size_t>(last) + 1);
}

bool IsSafeRelativeName(const std::string& name) {
  size_t component_begin = 0;
  for (size_t i = 0; i <= name.size(); ++i) {
    // The end of the name is treated as a separator so that the last component is checked as well:
    // "a/.." is refused, and so is "".
    const uint8_t b = i < name.size() ? static_cast<uint8_t>(name[i]) : '/';
    if (b == ':' || (b == '\0' && i < name.size())) return false;
    if (b == '\\' || b == '/') {
      if (IsDotsAndSpacesOnly(name, component_begin, i)) return false;
      component_begin = i + 1;
    } else if (IsDoubleByteAt(name, i)) {
      ++i;  // the pair is one character; its second byte separates nothing
    }
  }
  return true;
}

const char* LandingRefusalText(LandingRefusal refusal) {
  switch (refusal) {
    case LandingRefusal::kNone: return "";
    case LandingRefusal::kUnsafeName: return "unsafe name refused (it leads outside the output directory)";
    case LandingRefusal::kDeviceName: return "a reserved device name on Windows; refused";
    case LandingRefusal::kTheArchive: return "would replace the archive being read; refused";
  }
  return "";
}

LandingRefusal EntryLanding::OfStoredName(const std::string& stored, std::string* used) const {
  *used = UsedPartOfName(stored, policy_.keep_paths ? 1 : 0);
  if (!IsSafeRelativeName(*used)) return LandingRefusal::kUnsafeName;
  return OfEachComponent(SplitPath(*used, "\\/"));
}

LandingRefusal EntryLanding::OfComponents(std::optional<std::vector<std::string>>* components) const {
  // Both no result and an empty list are refused as unsafe.
  if (!*components || (*components)->empty()) return LandingRefusal::kUnsafeName;
  if (!policy_.keep_paths) *components = std::vector<std::string>{(*components)->back()};
  return OfEachComponent(**components);
}

LandingRefusal EntryLanding::OfTarget(const std::string& target) const {
  if (!policy_.archive.empty() && platform::IsSameFile(target, policy_.archive)) {
    return LandingRefusal::kTheArchive;
  }
  return LandingRefusal::kNone;
}

LandingRefusal EntryLanding::OfEachComponent(const std::vector<std::string>& components) const {
  if (!policy_.refuse_device_names) return LandingRefusal::kNone;
  for (const std::string& component : components) {
    if (platform::IsReservedDeviceName(component)) return LandingRefusal::kDeviceName;
  }
  return LandingRefusal::kNone;
}

}  // namespace kvx
