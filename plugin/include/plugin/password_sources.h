// Where an archive's password comes from, in order: the host's password store (when its user
// set a master password, and without asking for it), then a prompt
// (the host's input box on Linux, the plugin's own dialog on Windows), at most three times.
// Answers are in the host's 8-bit text (UTF-8 on Linux, the ANSI code page on Windows, or
// UTF-8 for a password that code page cannot spell); nothing here writes or logs them.
#pragma once

#include <optional>
#include <string>

namespace kvx::plugin {

// The plugin's own prompt, where the host offers none: caption and prompt line in, the typed
// text out, nothing on cancel. The Windows dialog by default; tests put their own in its place.
using OwnPrompt = std::optional<std::u16string> (*)(const std::u16string& caption,
                                                    const std::u16string& prompt);
void ReplaceOwnPrompt(OwnPrompt prompt);  // null restores the default

// The answers for one archive, asked for one after the other as long as the last one failed.
class PasswordAsker {
 public:
  // host_name: the archive's name as the host gave it, the key of its password store.
  explicit PasswordAsker(std::u16string host_name);

  // The next password to try: first what the store holds for the archive, then a prompt;
  // nothing once the user cancelled, three prompts were answered, or there is no source.
  std::optional<std::string> Next();
  // The last answer opened the archive: a typed one is offered to the store in use.
  void Worked(const std::string& password);

  static constexpr int kMaxPrompts = 3;

 private:
  std::optional<std::string> FromStore();
  std::optional<std::string> FromPrompt();

  std::u16string host_name_;
  bool store_asked_ = false;
  int prompts_ = 0;
  bool cancelled_ = false;
  bool tried_any_ = false;  // an earlier answer failed: the prompt says so
  bool last_from_prompt_ = false;
};

}  // namespace kvx::plugin
