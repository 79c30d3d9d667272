#include "plugin/plugin_paths.h"

#include "io/engine_paths.h"
#include "platform/file_system.h"

namespace kvx::plugin {

namespace {
constexpr char kSeparator = '\\';
}

std::string PathExtension(const std::string& path) {
  const std::string component = path.substr(static_cast<size_t>(FindLastChar(path.c_str(), kSeparator) + 1));
  const int dot = FindLastChar(component.c_str(), '.');
  return dot < 0 ? std::string() : component.substr(static_cast<size_t>(dot) + 1);
}

std::string PathDirectory(const std::string& path) {
  const size_t k = path.rfind(kSeparator);
  if (k == std::string::npos || k == 0) return std::string();
  return path.substr(0, k + 1);
}

std::string AbsolutePath(const std::string& path) { return path; }

bool FileExists(const std::string& path) { return platform::SearchFindsAny(AbsolutePath(path)); }

}  // namespace kvx::plugin
