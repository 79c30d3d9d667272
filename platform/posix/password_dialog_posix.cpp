#include "platform/password_dialog.h"

namespace kvx::platform {

// Linux hosts prompt through their own extension interface; the plugin has no dialog here.
std::optional<std::u16string> AskPasswordDialog(const std::u16string& /*caption*/,
                                                const std::u16string& /*prompt*/) {
  return std::nullopt;
}

}  // namespace kvx::platform
