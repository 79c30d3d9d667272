// Where an entry may land below an output directory: the one decision the tool, the engine's
// file sink and the plugin ask, each with its own policy. Stored names come from the archive,
// so none may lead outside the output directory, name a device, or land on the archive being
// read. OutputTree (output_file.h) then makes the directories on the way.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kvx {

// The part of the stored name that is joined to the output directory: the whole name when
// paths are kept, else the part after its last backslash (Shift_JIS aware).
std::string UsedPartOfName(const std::string& stored_name, int keep_paths);

// False for a name that is absolute (begins with \ or /, which covers \\?\, \\.\ and UNC
// prefixes), holds a colon anywhere (drive prefixes, alternate data streams) or a NUL byte,
// or has a component made only of dots and spaces (empty, ".", "..", and the forms Windows
// trims to them). Both \ and / separate components.
bool IsSafeRelativeName(const std::string& name);

struct LandingPolicy {
  bool keep_paths = true;            // the stored path lands below the output directory; false:
                                     // its last component only
  bool refuse_device_names = true;   // a component the system keeps for a device (on Windows
                                     // CON, NUL, COM1...) is refused
  std::string archive;               // a target that is this file is refused; "" checks none
};

enum class LandingRefusal : uint8_t {
  kNone,
  kUnsafeName,  // it would leave the output directory (IsSafeRelativeName)
  kDeviceName,  // a component names a device
  kTheArchive,  // the target is the archive being read
};

// The words for a refusal, as the tool reports them.
const char* LandingRefusalText(LandingRefusal refusal);

class EntryLanding {
 public:
  explicit EntryLanding(LandingPolicy policy) : policy_(std::move(policy)) {}

  // A stored name as the archive holds it: the part of it that lands below the output
  // directory goes to *used (UsedPartOfName), and kNone when it may.
  LandingRefusal OfStoredName(const std::string& stored, std::string* used) const;
  // A name the caller already turned into the components the file system will see (the
  // tool's decoded names; nothing when its decoding found the name unsafe). Without
  // keep_paths only the last component lands; the others are dropped from *components.
  LandingRefusal OfComponents(std::optional<std::vector<std::string>>* components) const;
  // The output path those components make.
  LandingRefusal OfTarget(const std::string& target) const;

 private:
  LandingRefusal OfEachComponent(const std::vector<std::string>& components) const;

  LandingPolicy policy_;
};

}  // namespace kvx
