// The keys an archive is tried with, in order, when its owner may have a password from the
// user. The same text has other bytes where the archive was made (a Windows ANSI code page
// there, UTF-8 here, or the other way round), so after the password as given come its forms
// in the archive's name charsets, and last the format's default key.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/status.h"

namespace kvx {

class QovKVXArchive;

struct KeyCandidate {
  std::string password;  // empty: the format's default key
  std::string form;      // how it came about, for messages: "the password as given", ...
};

// given: the password in the host's text encoding (UTF-8 on Linux, the ANSI code page on
// Windows); none when the user gave none. charset: the archive's name charset as the user
// named it; empty tries UTF-8, CP932 and WINDOWS-1252. Forms that convert to the bytes of an
// earlier key are left out; the default key always comes last.
std::vector<KeyCandidate> PasswordKeyOrder(const std::optional<std::string>& given,
                                           const std::string& charset);

// The entry whose decoding tells keys apart at the least cost: the smallest file, or in a solid
// archive the first file (the stream is decoded from its start anyway); -1 when the archive
// holds no data at all.
int KeyProbeEntry(QovKVXArchive& archive);
// True when entry `index` decodes and checks out with the archive's current key; its bytes
// are dropped.
bool EntryDecodes(QovKVXArchive& archive, int index);

// What trying keys on an open archive found.
struct KeySearch {
  const KeyCandidate* unlocked = nullptr;      // the key the archive stays open with
  const KeyCandidate* first_opened = nullptr;  // the first key that opened the directory
  bool entry_failed = false;  // a key opened the directory, but the probe entry failed
  Status status;  // the last directory read's: a failure no key mends ends the search
};

// Tries each of `keys` in turn (reopening the archive, unless it stands open with that key)
// until one opens the directory (a wrong key fails its check word) and, with `probe_entries`
// when the data are enciphered, decodes the key probe entry. The archive is left open with
// the last key tried.
KeySearch FindKey(QovKVXArchive& archive, const std::vector<KeyCandidate>& keys,
                  bool probe_entries);

// Overwrites a secret's characters (a string or a buffer), then empties it: a password leaves
// no copy in freed memory. The stores go through a volatile pointer so they are not dropped
// as dead.
template <typename Container>
void WipeSecret(Container* secret) {
  volatile auto* chars = secret->data();
  for (size_t i = 0; i < secret->size(); ++i) chars[i] = 0;
  secret->clear();
}
void WipeSecrets(std::vector<KeyCandidate>* keys);

}  // namespace kvx
