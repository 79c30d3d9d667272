/*
 * Keeps the plugin's process-wide registry: the set of live session pointers, the default progress
 * procedures, the host's password-store procedures and its input box, all behind one mutex. Every
 * accessor goes through Locked, so each read or write is one locked step, and getters hand back
 * copies. A session pointer is found only between its RegisterSession and UnregisterSession calls.
 */
#include "plugin/module_state.h"

#include <mutex>
#include <set>

namespace kvx::plugin {

namespace {

struct Registry {
  std::mutex mutex;
  std::set<HostArchive*> sessions;
  HostProgressProcs default_progress;
  HostCryptProcs crypt;
  tInputBoxProc input_box = nullptr;
};

// A function-local static, built on first use and shared by every caller.
Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

// Runs f on the registry under its lock and returns what f returns.
template <class F>
auto Locked(F f) {
  Registry& registry = TheRegistry();
  const std::lock_guard<std::mutex> lock(registry.mutex);
  return f(registry);
}

}  // namespace

void RegisterSession(HostArchive* session) {
  Locked([&](Registry& r) { r.sessions.insert(session); });
}

void UnregisterSession(HostArchive* session) {
  Locked([&](Registry& r) { r.sessions.erase(session); });
}

// The handle is only compared as a pointer and is never dereferenced here, so an unregistered or
// stale handle comes back as nullptr.
HostArchive* LiveSession(void* handle) {
  auto* session = static_cast<HostArchive*>(handle);
  return Locked(
      [&](Registry& r) { return r.sessions.count(session) != 0 ? session : nullptr; });
}

size_t LiveSessionCount() {
  return Locked([](Registry& r) { return r.sessions.size(); });
}

void SetDefaultProgress(const HostProgressProcs& procs) {
  Locked([&](Registry& r) { r.default_progress = procs; });
}

HostProgressProcs DefaultProgress() {
  return Locked([](Registry& r) { return r.default_progress; });
}

// The narrow and wide setters share crypto_nr and flags, so whichever is called last sets them for
// both procedures.
void SetCryptNarrow(tPkCryptProc proc, int crypto_nr, int flags) {
  Locked([&](Registry& r) {
    r.crypt.narrow = proc;
    r.crypt.crypto_nr = crypto_nr;
    r.crypt.flags = flags;
  });
}

void SetCryptWide(tPkCryptProcW proc, int crypto_nr, int flags) {
  Locked([&](Registry& r) {
    r.crypt.wide = proc;
    r.crypt.crypto_nr = crypto_nr;
    r.crypt.flags = flags;
  });
}

HostCryptProcs CryptProcs() {
  return Locked([](Registry& r) { return r.crypt; });
}

void SetHostInputBox(tInputBoxProc input_box) {
  Locked([&](Registry& r) { r.input_box = input_box; });
}

tInputBoxProc HostInputBox() {
  return Locked([](Registry& r) { return r.input_box; });
}

}  // namespace kvx::plugin
