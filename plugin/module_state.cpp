#include "plugin/module_state.h"

#include <mutex>
#include <set>

namespace kvx::plugin {

namespace {

struct Registry {
  std::mutex mutex;
  std::set<ArchiveSession*> sessions;
  HostProgressProcs default_progress;
  HostCryptProcs crypt;
  tInputBoxProc input_box = nullptr;
};

Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

}  // namespace

void RegisterSession(ArchiveSession* session) {
  Registry& registry = TheRegistry();
  const std::lock_guard<std::mutex> lock(registry.mutex);
  registry.sessions.insert(session);
}

void UnregisterSession(ArchiveSession* session) {
  Registry& registry = TheRegistry();
  const std::lock_guard<std::mutex> lock(registry.mutex);
  registry.sessions.erase(session);
}

ArchiveSession* LiveSession(void* handle) {
  Registry& registry = TheRegistry();
  const std::lock_guard<std::mutex> lock(registry.mutex);
  auto* session = static_cast<ArchiveSession*>(handle);
  return registry.sessions.count(session) != 0 ? session : nullptr;
}

size_t LiveSessionCount() {
  Registry& registry = TheRegistry();
  const std::lock_guard<std::mutex> lock(registry.mutex);
  return registry.sessions.size();
}

void SetDefaultProgress(const HostProgressProcs& procs) {
  Registry& registry = TheRegistry();
  const std::lock_guard<std::mutex> lock(registry.mutex);
  registry.default_progress = procs;
}

HostProgressProcs DefaultProgress() {
  Registry& registry = TheRegistry();
  const std::lock_guard<std::mutex> lock(registry.mutex);
  return registry.default_progress;
}

void SetCryptNarrow(tPkCryptProc proc, int crypto_nr, int flags) {
  Registry& registry = TheRegistry();
  const std::lock_guard<std::mutex> lock(registry.mutex);
  registry.crypt.narrow = proc;
  registry.crypt.crypto_nr = crypto_nr;
  registry.crypt.flags = flags;
}

void SetCryptWide(tPkCryptProcW proc, int crypto_nr, int flags) {
  Registry& registry = TheRegistry();
  const std::lock_guard<std::mutex> lock(registry.mutex);
  registry.crypt.wide = proc;
  registry.crypt.crypto_nr = crypto_nr;
  registry.crypt.flags = flags;
}

HostCryptProcs CryptProcs() {
  Registry& registry = TheRegistry();
  const std::lock_guard<std::mutex> lock(registry.mutex);
  return registry.crypt;
}

void SetHostInputBox(tInputBoxProc input_box) {
  Registry& registry = TheRegistry();
  const std::lock_guard<std::mutex> lock(registry.mutex);
  registry.input_box = input_box;
}

tInputBoxProc HostInputBox() {
  Registry& registry = TheRegistry();
  const std::lock_guard<std::mutex> lock(registry.mutex);
  return registry.input_box;
}

}  // namespace kvx::plugin
