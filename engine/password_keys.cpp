#include "engine/password_keys.h"

#include <algorithm>

#include "platform/charset.h"
#include "platform/host_text.h"

namespace kvx {

namespace {

// The password as UTF-8 text, or nothing when its bytes are not valid host text (then no
// other form of it can be made).
std::optional<std::string> HostTextAsUtf8(const std::string& given) {
  const std::u16string wide = platform::NarrowToUtf16(given);
  std::string back;
  if (!platform::Utf16ToNarrowExact(wide, &back) || back != given) return std::nullopt;
  return platform::Utf16ToUtf8(wide);
}

}  // namespace

std::vector<KeyCandidate> PasswordKeyOrder(const std::optional<std::string>& given,
                                           const std::string& charset) {
  std::vector<KeyCandidate> keys;
  auto add = [&keys](const std::string& password, const std::string& form) {
    const bool known = std::any_of(keys.begin(), keys.end(),
                                   [&](const KeyCandidate& k) { return k.password == password; });
    if (!known) keys.push_back({password, form});
  };
  if (given && !given->empty()) {
    add(*given, "the password as given");
    if (const std::optional<std::string> text = HostTextAsUtf8(*given)) {
      const std::vector<std::string> charsets =
          charset.empty() ? std::vector<std::string>{"UTF-8", "CP932", "WINDOWS-1252"}
                          : std::vector<std::string>{charset};
      for (const std::string& name : charsets) {
        if (const std::optional<std::string> form = platform::ConvertFromUtf8(*text, name)) {
          add(*form, "the password in " + name);
        }
      }
    }
  }
  keys.push_back({"", "the format's default key"});
  return keys;
}

}  // namespace kvx
