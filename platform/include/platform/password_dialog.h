// A small modal password dialog of the plugin's own, for hosts that offer no prompt: a prompt
// line, a masked edit field, OK and Cancel, owned by the calling host's active window. One
// backend per OS (password_dialog_win32.cpp; password_dialog_posix.cpp has none).
#pragma once

#include <optional>
#include <string>

namespace kvx::platform {

// The text typed and confirmed with OK; nothing on Cancel, when no window of this process is
// active to own the dialog (a host without a window, a test program), or where the system
// has no dialog of this kind.
std::optional<std::u16string> AskPasswordDialog(const std::u16string& caption,
                                                const std::u16string& prompt);

}  // namespace kvx::platform
