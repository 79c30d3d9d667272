// Keys that opened a locked archive, kept in this module's memory so that the host's next
// handle on the same archive (a copy after a listing, a test, a view) opens without asking
// again. A key is kept while the module is loaded and at most kRememberedFor after its last
// use; it is overwritten when it expires, when it fails, and when the module unloads. Nothing
// here is written to disk or handed to the host. Hosts call from more than one thread: a mutex
// guards the store.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace kvx::plugin {

// Which archive a key belongs to: the file's name key, size and last-write time, so that a file
// replaced under the same name is another archive and asks again.
struct ArchiveIdentity {
  std::string path_key;
  uint64_t size = 0;
  uint64_t modified = 0;  // FILETIME
  bool operator==(const ArchiveIdentity&) const = default;
};

// The identity of the file at `path` (8-bit or UTF-16) as it is now; nothing when it cannot
// be read.
std::optional<ArchiveIdentity> IdentifyArchive(const std::string& path);
std::optional<ArchiveIdentity> IdentifyArchive(const std::u16string& path);

inline constexpr std::chrono::minutes kRememberedFor{15};

// Tries the key remembered for the archive with `opens`: true when it opened the archive (its
// use counts from now), false when there was none or it failed (it is forgotten then).
bool OpensWithRememberedKey(const ArchiveIdentity& archive,
                            const std::function<bool(const std::string& key)>& opens);
// The key that opened the archive, in place of any earlier one; its use counts from now.
void RememberKey(const ArchiveIdentity& archive, const std::string& key);
// Overwrites every key past its time. Every use of the store does this first.
void ForgetExpiredKeys();
// Overwrites every key, as the module's unloading does.
void ForgetAllKeys();

// Where the store reads the time; the system clock by default. Tests put their own in its
// place; null restores the default.
using RememberedKeyClock = std::chrono::system_clock::time_point (*)();
void ReplaceRememberedKeyClock(RememberedKeyClock clock);

}  // namespace kvx::plugin
