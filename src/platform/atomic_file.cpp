#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/log.h"
#include "platform/paths.h"

namespace platform {

namespace {
std::function<void()> g_beforeRename;

bool WriteAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

std::string DirOf(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}
}  // namespace

void SetBeforeRenameHook(std::function<void()> hook) { g_beforeRename = std::move(hook); }

bool WriteFileAtomic(const std::string& logical, const std::string& content) {
  const std::string path = MapPath(logical);
  std::string tmp = path + ".XXXXXX";
  int fd = mkstemp(tmp.data());
  if (fd < 0) {
    LogError("can't create temporary file for %s error %d", logical.c_str(), errno);
    return false;
  }
  fchmod(fd, 0644);
  if (!WriteAll(fd, content.data(), content.size()) || fsync(fd) != 0) {
    LogError("can't write %s error %d", logical.c_str(), errno);
    close(fd);
    unlink(tmp.c_str());
    return false;
  }
  close(fd);
  if (g_beforeRename) g_beforeRename();
  if (rename(tmp.c_str(), path.c_str()) != 0) {
    LogError("can't replace %s error %d", logical.c_str(), errno);
    unlink(tmp.c_str());
    return false;
  }
  // Make the rename itself durable.
  int dfd = open(DirOf(path).c_str(), O_RDONLY | O_DIRECTORY);
  if (dfd >= 0) {
    fsync(dfd);
    close(dfd);
  }
  return true;
}

bool AppendFileSynced(const std::string& logical, const std::string& content) {
  int fd = open(MapPath(logical).c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
  if (fd < 0) {
    LogError("can't open %s error %d", logical.c_str(), errno);
    return false;
  }
  bool ok = WriteAll(fd, content.data(), content.size()) && fsync(fd) == 0;
  if (!ok) LogError("can't write %s error %d", logical.c_str(), errno);
  close(fd);
  return ok;
}

bool FileExists(const std::string& logical) {
  struct stat st;
  return stat(MapPath(logical).c_str(), &st) == 0;
}

bool ReadFileBounded(const std::string& logical, std::string& out, size_t maxBytes) {
  out.clear();
  int fd = open(MapPath(logical).c_str(), O_RDONLY);
  if (fd < 0) return false;
  char buf[4096];
  while (out.size() < maxBytes) {
    ssize_t n = read(fd, buf, std::min(sizeof buf, maxBytes - out.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return true;
}

}  // namespace platform
