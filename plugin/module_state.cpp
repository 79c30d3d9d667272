#include "plugin/module_state.h"

#include <mutex>
#include <set>

namespace kvx::plugin {

namespace {

struct Registry {
  std::mutex mutex;
  std::set<ArchiveSession*> sessions;
  HostProgressProcs default_progress;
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

}  // namespace kvx::plugin
