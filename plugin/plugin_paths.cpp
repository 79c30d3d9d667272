/*
 * Returns a path's directory with its trailing backslash, as "C:\a\b.kvx" gives "C:\a\"; empty
 * when no backslash or only a leading one.
 */
#include "plugin/plugin_paths.h"

namespace kvx::plugin {

namespace {
constexpr char kSeparator = '\\';
}

std::string PathDirectory(const std::string& path) {
  const size_t k = path.rfind(kSeparator);
  if (k == std::string::npos || k == 0) return std::string();
  return path.substr(0, k + 1);
}

}  // namespace kvx::plugin
