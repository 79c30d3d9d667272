#include "plugin/remembered_passwords.h"

#include <atomic>
#include <list>
#include <mutex>

#include "engine/password_keys.h"
#include "platform/file_system.h"

namespace kvx::plugin {

namespace {

using TimePoint = std::chrono::system_clock::time_point;

TimePoint SystemNow() { return std::chrono::system_clock::now(); }

std::atomic<RememberedKeyClock> clock_source{&SystemNow};

struct RememberedKey {
  ArchiveIdentity archive;
  std::string key;
  TimePoint last_use;
};

// The wall clock, so that time a machine spends suspended counts. A clock set back before a
// key's last use cannot tell how long ago that was: the key expires then too.
bool Expired(const RememberedKey& remembered, TimePoint now) {
  return now < remembered.last_use || now - remembered.last_use > kRememberedFor;
}

// A list, so that a key never moves: a moved string would leave its characters behind in
// memory nobody wipes.
class KeyStore {
 public:
  ~KeyStore() { ForgetAll(); }

  template <typename Predicate>
  void ForgetIf(Predicate forget) {
    for (auto it = keys_.begin(); it != keys_.end();) {
      if (forget(*it)) {
        WipeSecret(&it->key);
        it = keys_.erase(it);
      } else {
        ++it;
      }
    }
  }

  void ForgetAll() {
    ForgetIf([](const RememberedKey&) { return true; });
  }

  void ForgetExpired(TimePoint now) {
    ForgetIf([now](const RememberedKey& remembered) { return Expired(remembered, now); });
  }

  RememberedKey* Find(const ArchiveIdentity& archive) {
    for (RememberedKey& remembered : keys_) {
      if (remembered.archive == archive) return &remembered;
    }
    return nullptr;
  }

  // An empty key is the format's default one, which needs no remembering.
  void Put(const ArchiveIdentity& archive, const std::string& key, TimePoint now) {
    if (key.empty()) return;
    RememberedKey* remembered = Find(archive);
    if (remembered == nullptr) remembered = &keys_.emplace_back(RememberedKey{archive, {}, now});
    WipeSecret(&remembered->key);
    remembered->key = key;
    remembered->last_use = now;
  }

 private:
  std::list<RememberedKey> keys_;
};

struct Store {
  std::mutex mutex;
  KeyStore keys;
};

// Destroyed, and so wiped, when the module unloads.
Store& TheStore() {
  static Store store;
  return store;
}

// Runs f on the store under its lock, after the expired keys are gone.
template <class F>
auto Locked(F f) {
  Store& store = TheStore();
  const std::lock_guard<std::mutex> lock(store.mutex);
  const TimePoint now = clock_source.load()();
  store.keys.ForgetExpired(now);
  return f(store.keys, now);
}

template <typename Path>
std::optional<ArchiveIdentity> IdentifyArchiveAt(const Path& path) {
  const platform::FileHandle file = platform::OpenFile(path, platform::kOpenRead);
  if (file == platform::kInvalidFile) return std::nullopt;
  ArchiveIdentity archive;
  archive.path_key = platform::NameKey(path);
  const bool read = platform::GetFileSize(file, &archive.size) &&
                    platform::GetLastWriteTime(file, &archive.modified);
  platform::CloseFile(file);
  if (!read) return std::nullopt;
  return archive;
}

}  // namespace

std::optional<ArchiveIdentity> IdentifyArchive(const std::string& path) {
  return IdentifyArchiveAt(path);
}

std::optional<ArchiveIdentity> IdentifyArchive(const std::u16string& path) {
  return IdentifyArchiveAt(path);
}

bool OpensWithRememberedKey(const ArchiveIdentity& archive,
                            const std::function<bool(const std::string& key)>& opens) {
  // A copy to try outside the lock: opening reads the archive, and other handles go on.
  std::string key = Locked([&](KeyStore& keys, TimePoint) {
    const RememberedKey* remembered = keys.Find(archive);
    return remembered != nullptr ? remembered->key : std::string();
  });
  if (key.empty()) return false;
  const bool opened = opens(key);
  Locked([&](KeyStore& keys, TimePoint now) {
    if (opened) {
      keys.Put(archive, key, now);
    } else {
      // Unless another handle put a new key in its place meanwhile.
      keys.ForgetIf([&](const RememberedKey& remembered) {
        return remembered.archive == archive && remembered.key == key;
      });
    }
  });
  WipeSecret(&key);
  return opened;
}

void RememberKey(const ArchiveIdentity& archive, const std::string& key) {
  Locked([&](KeyStore& keys, TimePoint now) { keys.Put(archive, key, now); });
}

void ForgetExpiredKeys() {
  Locked([](KeyStore&, TimePoint) {});
}

void ForgetAllKeys() {
  Locked([](KeyStore& keys, TimePoint) { keys.ForgetAll(); });
}

void ReplaceRememberedKeyClock(RememberedKeyClock clock) {
  clock_source = clock != nullptr ? clock : &SystemNow;
}

}  // namespace kvx::plugin
