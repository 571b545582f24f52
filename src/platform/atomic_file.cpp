#include "platform/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cctype>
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

// The temporary file of a save is the file's name, kTempTag and mkstemp's six characters.
constexpr char kTempTag[] = ".tmp.";

bool IsTemporaryOf(const char* entry, const std::string& base) {
  const size_t n = base.size(), t = sizeof kTempTag - 1;
  if (strncmp(entry, base.c_str(), n) != 0 || strncmp(entry + n, kTempTag, t) != 0) return false;
  const char* rest = entry + n + t;
  for (int i = 0; i < 6; ++i)
    if (!isalnum(static_cast<unsigned char>(rest[i]))) return false;
  return rest[6] == 0;
}

// A save cut short (power cut, kill) between creating its temporary file and the rename
// leaves that file behind; without this the settings partition would collect one per
// interruption. Writers of one file take turns (the storage lock), so any temporary of
// this file found here belongs to an interrupted save.
void RemoveStaleTemporaries(const std::string& path) {
  const std::string dir = DirOf(path);
  const std::string base = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
  DIR* d = opendir(dir.c_str());
  if (!d) return;
  while (dirent* e = readdir(d)) {
    if (!IsTemporaryOf(e->d_name, base)) continue;
    const std::string stale = dir + "/" + e->d_name;
    if (unlink(stale.c_str()) == 0) LogInfo("removed %s left by an interrupted save", stale.c_str());
  }
  closedir(d);
}
}  // namespace

void SetBeforeRenameHook(std::function<void()> hook) { g_beforeRename = std::move(hook); }

bool WriteFileAtomic(const std::string& logical, const std::string& content) {
  const std::string path = MapPath(logical);
  RemoveStaleTemporaries(path);
  std::string tmp = path + kTempTag + "XXXXXX";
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
