#include "plugin/password_sources.h"

#include <algorithm>
#include <atomic>
#include <vector>

#include "engine/password_keys.h"
#include "platform/host_text.h"
#include "platform/password_dialog.h"
#include "plugin/module_state.h"

namespace kvx::plugin {

namespace {

std::atomic<OwnPrompt> own_prompt{&platform::AskPasswordDialog};

constexpr char16_t kCaption[] = u"kvx";

// A wide answer in the host's 8-bit text; UTF-8 when the code page cannot spell it (that is
// how the archive's writer keys it on a UTF-8 system).
std::string HostPassword(const std::u16string& wide) {
  std::string narrow;
  if (platform::Utf16ToNarrowExact(wide, &narrow)) return narrow;
  return platform::Utf16ToUtf8(wide);
}

// A text in a zero-terminated buffer of `size` characters, for the host to read or fill.
template <typename Char>
std::vector<Char> Buffer(const std::basic_string<Char>& text, size_t size) {
  std::vector<Char> buffer(size, Char(0));
  text.copy(buffer.data(), std::min(text.size(), size - 1));
  return buffer;
}

template <typename Char>
std::basic_string<Char> TextOf(std::vector<Char>* buffer) {
  buffer->back() = Char(0);
  return std::basic_string<Char>(buffer->data());
}

std::u16string FileNameOf(const std::u16string& path) {
  const size_t k = path.find_last_of(u"\\/");
  return k == std::u16string::npos ? path : path.substr(k + 1);
}

// One call of the store with the password buffer: it carries *password in (save) or out
// (load). True when the store answered success.
bool CallStore(const HostCryptProcs& store, int mode, const std::u16string& host_name,
               std::string* password) {
  bool done = false;
  if (store.wide != nullptr) {
    std::vector<char16_t> name = Buffer(host_name, host_name.size() + 1);
    std::vector<char16_t> buffer = Buffer(platform::NarrowToUtf16(*password), wcx::kCryptPasswordChars);
    done = store.wide(store.crypto_nr, mode, name.data(), buffer.data(),
                      wcx::kCryptPasswordChars) == wcx::kSuccess;
    if (done) {
      std::u16string wide = TextOf(&buffer);
      *password = HostPassword(wide);
      WipeSecret(&wide);
    }
    WipeSecret(&buffer);
  } else if (store.narrow != nullptr) {
    std::string narrow_name;
    if (!platform::Utf16ToNarrowExact(host_name, &narrow_name)) return false;
    std::vector<char> name = Buffer(narrow_name, narrow_name.size() + 1);
    std::vector<char> buffer = Buffer(*password, wcx::kCryptPasswordChars);
    done = store.narrow(store.crypto_nr, mode, name.data(), buffer.data(),
                        wcx::kCryptPasswordChars) == wcx::kSuccess;
    if (done) *password = TextOf(&buffer);
    WipeSecret(&buffer);
  }
  return done;
}

// The store is used only once its user set a master password: without one it holds nothing,
// and asking it to load or save makes the host ask for a master password the user never chose.
bool StoreInUse(const HostCryptProcs& store) {
  return (store.narrow != nullptr || store.wide != nullptr) &&
         (store.flags & wcx::kCryptMasterPasswordSet) != 0;
}

}  // namespace

void ReplaceOwnPrompt(OwnPrompt prompt) {
  own_prompt = prompt != nullptr ? prompt : &platform::AskPasswordDialog;
}

PasswordAsker::PasswordAsker(std::u16string host_name) : host_name_(std::move(host_name)) {}

std::optional<std::string> PasswordAsker::Next() {
  if (!store_asked_) {
    store_asked_ = true;
    if (std::optional<std::string> stored = FromStore()) {
      last_from_prompt_ = false;
      tried_any_ = true;
      return stored;
    }
  }
  if (cancelled_ || prompts_ >= kMaxPrompts) return std::nullopt;
  ++prompts_;
  std::optional<std::string> typed = FromPrompt();
  if (!typed) {
    cancelled_ = true;
    return std::nullopt;
  }
  last_from_prompt_ = true;
  tried_any_ = true;
  return typed;
}

void PasswordAsker::Worked(const std::string& password) {
  const HostCryptProcs store = CryptProcs();
  if (!last_from_prompt_ || !StoreInUse(store)) return;
  std::string saved = password;
  CallStore(store, wcx::kCryptSavePassword, host_name_, &saved);
  WipeSecret(&saved);
}

// Loaded without a prompt: a master password not entered yet leaves the store shut, and the
// plugin's prompt comes next.
std::optional<std::string> PasswordAsker::FromStore() {
  const HostCryptProcs store = CryptProcs();
  std::string stored;
  if (!StoreInUse(store) || !CallStore(store, wcx::kCryptLoadPasswordNoUi, host_name_, &stored) ||
      stored.empty()) {
    return std::nullopt;
  }
  return stored;
}

std::optional<std::string> PasswordAsker::FromPrompt() {
  const std::u16string prompt = (tried_any_ ? u"Wrong password. Password for " : u"Password for ") +
                                FileNameOf(host_name_) + u":";
  if (const tInputBoxProc input_box = HostInputBox()) {
    std::string caption = platform::Utf16ToUtf8(kCaption);
    std::string prompt_text = platform::Utf16ToUtf8(prompt);
    std::vector<char> value(wcx::kCryptPasswordChars, '\0');
    std::optional<std::string> typed;
    if (input_box(caption.data(), prompt_text.data(), 1, value.data(),
                  static_cast<int>(value.size())) != 0) {
      typed = TextOf(&value);
    }
    WipeSecret(&value);
    return typed;
  }
  std::optional<std::u16string> wide = own_prompt.load()(kCaption, prompt);
  if (!wide) return std::nullopt;
  std::string typed = HostPassword(*wide);
  WipeSecret(&*wide);
  return typed;
}

}  // namespace kvx::plugin
