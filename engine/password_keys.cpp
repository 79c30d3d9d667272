/*
 * Builds the list of keys to try on an archive and tries them in order until one opens it. The
 * order starts with the password's bytes as given. Next comes the same text converted to the named
 * charset, or, when none is named, to UTF-8, CP932 and WINDOWS-1252, skipping forms already
 * listed. It ends with an empty password standing for the format's default key. FindKey reopens
 * the archive with each candidate and, when asked, decodes one small entry to confirm a key the
 * directory accepted.
 */
#include "engine/password_keys.h"

#include <algorithm>

#include "engine/qov_kvx_archive.h"
#include "platform/charset.h"
#include "platform/file_system.h"
#include "platform/host_text.h"

namespace kvx {

namespace {

// The password as UTF-8 text, or nothing when its bytes are not valid host text (then no
// other form of it can be made).
std::optional<std::string> HostTextAsUtf8(const std::string& given) {
  // The bytes count as host text only if they convert to UTF-16 and back unchanged; otherwise no
  // charset form of them would mean the same password.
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
    // Duplicates are found by their bytes: a converted form equal to the given bytes, as ASCII
    // text may give, is not listed again.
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
  // Added without the duplicate check, so the default key is always last, and it is the only
  // candidate when no password is given.
  keys.push_back({"", "the format's default key"});
  return keys;
}

namespace {

// Decodes the one entry it is given, drops its bytes and ends the walk.
class EntryCheck : public EntrySink {
 public:
  bool passed() const { return passed_; }

 private:
  EntryStart Begin(int, const DirectoryEntry&) override { return EntryStart::Decode(nullptr); }
  // Returning false stops ExtractEntries after this one entry, and its outcome decides passed().
  bool End(int, const Status& outcome) override {
    passed_ = outcome.ok();
    return false;
  }
  bool passed_ = false;
};

}  // namespace

int KeyProbeEntry(QovKVXArchive& engine) {
  const bool solid = engine.IsSolid() != 0;
  int index = -1;
  for (int i = 0, count = engine.GetEntryCount(); i < count; ++i) {
    if ((engine.GetEntryAttributes(i) & platform::kAttributeDirectory) || engine.GetEntrySize(i) == 0) continue;
    // A non-solid archive yields its smallest non-empty file and a solid one its first; the result
    // is -1 only when there is no non-empty file.
    if (index < 0 || (!solid && engine.GetEntrySize(i) < engine.GetEntrySize(index))) index = i;
    if (solid) break;
  }
  return index;
}

bool EntryDecodes(QovKVXArchive& archive, int index) {
  EntryCheck check;
  archive.ExtractEntries({index}, check);
  return check.passed();
}

KeySearch FindKey(QovKVXArchive& archive, const std::vector<KeyCandidate>& keys,
                  bool probe_entries) {
  KeySearch search;
  for (const KeyCandidate& key : keys) {
    // The key the archive stands open with is not read again.
    search.status = archive.IsOpenWith(key.password) ? Status() : archive.Reopen(key.password);
    if (!search.status.ok()) {
      // A wrong key moves on to the next candidate; any other failure returns at once with its
      // status.
      if (search.status.directory == DirectoryFailure::kWrongKey) continue;
      return search;  // no key mends a missing or damaged archive
    }
    // first_opened and unlocked point into keys, so that vector must stay unchanged while the
    // result is used.
    if (search.first_opened == nullptr) search.first_opened = &key;
    if (probe_entries && archive.IsEncrypted()) {
      const int probe = KeyProbeEntry(archive);
      // A directory can open while the data need another key; a probe entry that fails to decode
      // sets entry_failed and the next key is tried.
      if (probe >= 0 && !EntryDecodes(archive, probe)) {
        search.entry_failed = true;
        continue;
      }
    }
    search.unlocked = &key;
    return search;
  }
  // When every key fails, the result holds the last attempt's status, and unlocked is not set.
  return search;
}

void WipeSecrets(std::vector<KeyCandidate>* keys) {
  // Each password is overwritten before the vector lets go of it.
  for (KeyCandidate& key : *keys) WipeSecret(&key.password);
  keys->clear();
}

}  // namespace kvx
