// Preloaded into the controller by the power-cut harness (LD_PRELOAD): records every
// version of every file the program installs by rename, so that after a kill the
// harness knows exactly which contents a file may legitimately hold.
//
// Before a rename whose target lies under $PAXION_JOURNAL_WATCH, the source file (the
// complete new version) is copied into $PAXION_JOURNAL_DIR as
//   <target with '/' as '%'>@<pid>.<sequence>
// first under a ".part" name, then renamed, so the journal only ever holds whole
// copies. The copy is made before the real rename: a kill between the two leaves a
// recorded version that was never installed, which is harmless (the old file stays,
// and the old file is valid too). Files written in place, without a rename, are not
// recorded, so a torn in-place write shows up as a content nobody wrote.
//
// A file removed by the program (unlink, unlinkat, remove: the "rm -f" of a bank
// reset) is recorded before the removal as an empty entry named
//   <target with '/' as '%'>@<pid>.<sequence>.deleted
// so that its absence afterwards counts as a state the program asked for.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using RenameFn = int (*)(const char*, const char*);
using RenameAtFn = int (*)(int, const char*, int, const char*);
using RenameAt2Fn = int (*)(int, const char*, int, const char*, unsigned);

std::atomic<unsigned> g_seq{0};

RenameFn RealRename() {
  static RenameFn fn = reinterpret_cast<RenameFn>(dlsym(RTLD_NEXT, "rename"));
  return fn;
}

// Absolute form of a path given relative to dirfd (AT_FDCWD or a folder).
std::string Absolute(int dirfd, const char* path) {
  if (path[0] == '/') return path;
  char buf[4096];
  if (dirfd == AT_FDCWD) {
    if (!getcwd(buf, sizeof buf)) return path;
  } else {
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", dirfd);
    ssize_t n = readlink(link, buf, sizeof buf - 1);
    if (n <= 0) return path;
    buf[n] = 0;
  }
  return std::string(buf) + "/" + path;
}

bool CopyFile(const std::string& from, const std::string& to) {
  int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) {
    close(in);
    return false;
  }
  char buf[65536];
  bool ok = true;
  for (;;) {
    ssize_t n = read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    for (ssize_t done = 0; done < n;) {
      ssize_t w = write(out, buf + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) {
        ok = false;
        break;
      }
      done += w;
    }
    if (!ok) break;
  }
  close(in);
  close(out);
  return ok;
}

// The journal entry's path for a target under the watched folder; empty otherwise.
std::string EntryFor(int dir, const char* path) {
  const char* watch = getenv("PAXION_JOURNAL_WATCH");
  const char* journal = getenv("PAXION_JOURNAL_DIR");
  if (!watch || !journal || !*watch || !*journal) return {};
  const std::string target = Absolute(dir, path);
  const size_t wl = strlen(watch);
  if (target.compare(0, wl, watch) != 0) return {};
  std::string name = target.substr(wl);
  for (char& c : name) if (c == '/') c = '%';
  char suffix[64];
  snprintf(suffix, sizeof suffix, "@%d.%u", static_cast<int>(getpid()), g_seq.fetch_add(1));
  return std::string(journal) + "/" + name + suffix;
}

void Record(int fromDir, const char* from, int toDir, const char* to) {
  const int saved = errno;
  const std::string dest = EntryFor(toDir, to);
  if (!dest.empty()) {
    const std::string part = dest + ".part";
    if (CopyFile(Absolute(fromDir, from), part)) RealRename()(part.c_str(), dest.c_str());
  }
  errno = saved;
}

void RecordRemoval(int dir, const char* path) {
  const int saved = errno;
  const std::string dest = EntryFor(dir, path);
  if (!dest.empty()) {
    int fd = open((dest + ".deleted").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) close(fd);
  }
  errno = saved;
}

}  // namespace

extern "C" int rename(const char* from, const char* to) {
  Record(AT_FDCWD, from, AT_FDCWD, to);
  return RealRename()(from, to);
}

extern "C" int renameat(int fromDir, const char* from, int toDir, const char* to) {
  static RenameAtFn real = reinterpret_cast<RenameAtFn>(dlsym(RTLD_NEXT, "renameat"));
  Record(fromDir, from, toDir, to);
  return real(fromDir, from, toDir, to);
}

extern "C" int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
  static RenameAt2Fn real = reinterpret_cast<RenameAt2Fn>(dlsym(RTLD_NEXT, "renameat2"));
  Record(fromDir, from, toDir, to);
  return real(fromDir, from, toDir, to, flags);
}

extern "C" int unlink(const char* path) {
  static auto real = reinterpret_cast<int (*)(const char*)>(dlsym(RTLD_NEXT, "unlink"));
  RecordRemoval(AT_FDCWD, path);
  return real(path);
}

extern "C" int unlinkat(int dir, const char* path, int flags) {
  static auto real = reinterpret_cast<int (*)(int, const char*, int)>(dlsym(RTLD_NEXT, "unlinkat"));
  RecordRemoval(dir, path);
  return real(dir, path, flags);
}

extern "C" int remove(const char* path) {
  static auto real = reinterpret_cast<int (*)(const char*)>(dlsym(RTLD_NEXT, "remove"));
  RecordRemoval(AT_FDCWD, path);
  return real(path);
}
