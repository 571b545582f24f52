/*
 * Holds the process-wide root and prefixes absolute paths with it; mapping a path already under
 * the root returns it unchanged.
 */
#include "platform/paths.h"

namespace platform {

namespace {
std::string g_root;
}

void SetRoot(const std::string& dir) {
  g_root = dir;
  while (g_root.size() > 1 && g_root.back() == '/') g_root.pop_back();
}

const std::string& Root() { return g_root; }
bool Simulated() { return !g_root.empty(); }

std::string MapPath(const std::string& path) {
  if (g_root.empty() || path.empty() || path[0] != '/') return path;
  if (path.compare(0, g_root.size(), g_root) == 0 &&
      (path.size() == g_root.size() || path[g_root.size()] == '/'))
    return path;  // already mapped
  return g_root + path;
}

}  // namespace platform
