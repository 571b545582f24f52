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
//
// Crash points. With $PAXION_CRASH_LOG set, every step a save takes on a file under the
// watched folder is a numbered event: the open of a new file (mkstemp, O_CREAT) or of a
// file for writing, each write, an fsync of a file or of a folder, a rename and an
// unlink. Events count only while the file $PAXION_CRASH_ARM exists (the harness creates
// it when the program is ready and the save is about to be asked for). Each event that
// is carried out is appended to the log as one line, a write followed by its bytes:
//   C <ino> 0 <path>      a new file created        O <ino> <trunc> <path>  opened
//   W <ino> <offset> <n> then n bytes               S <ino> 0 -             fsync of a file
//   D 0 0 <folder>        fsync of a folder         U 0 0 <path>            unlink
//   R 0 0 <from>\t<to>    rename
// With $PAXION_CRASH_AT=N the process kills itself (SIGKILL) at the N-th event, before
// carrying it out: the log then holds exactly the N-1 steps that reached the kernel, and
// the harness rebuilds from them what a power cut at that moment would leave on disk.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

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

template <typename Fn>
Fn Real(const char* name) {
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

using WriteFn = ssize_t (*)(int, const void*, size_t);
WriteFn RealWrite() {
  static WriteFn fn = Real<WriteFn>("write");
  return fn;
}
using OpenFn = int (*)(const char*, int, ...);
OpenFn RealOpen() {
  static OpenFn fn = Real<OpenFn>("open");
  return fn;
}

// What the crash log knows of each descriptor: 1 a file under the watched folder,
// 2 a folder there. Higher descriptors are not followed (a save never gets near them).
constexpr int kFds = 4096;
std::atomic<unsigned char> g_fdKind[kFds];

struct Crash {
  std::mutex mu;
  int logFd = -1;
  unsigned long long count = 0;
  unsigned long long at = 0;
  std::string arm;
  std::string watch;
  std::string ignore;  // $PAXION_CRASH_IGNORE: a folder under the watched one whose files are no steps
  bool on = false;
  Crash() {
    const char* log = getenv("PAXION_CRASH_LOG");
    const char* watchEnv = getenv("PAXION_JOURNAL_WATCH");
    if (!log || !*log || !watchEnv || !*watchEnv) return;
    watch = watchEnv;
    if (const char* a = getenv("PAXION_CRASH_ARM")) arm = a;
    if (const char* i = getenv("PAXION_CRASH_IGNORE")) ignore = i;
    if (const char* n = getenv("PAXION_CRASH_AT")) at = strtoull(n, nullptr, 10);
    logFd = RealOpen()(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    on = logFd >= 0;
  }
};

Crash& C() {
  static Crash c;
  return c;
}

thread_local bool t_inside = false;

bool Under(const std::string& abs) {
  const Crash& c = C();
  return c.on && abs.compare(0, c.watch.size(), c.watch) == 0 &&
         (c.ignore.empty() || abs.compare(0, c.ignore.size(), c.ignore) != 0);
}

bool Armed() {
  const Crash& c = C();
  return c.on && (c.arm.empty() || access(c.arm.c_str(), F_OK) == 0);
}

// A step about to be carried out: counted, and the end of the process when it is the
// chosen one. Returns whether the step is to be logged once done.
bool Step() {
  if (t_inside || !Armed()) return false;
  Crash& c = C();
  std::lock_guard lock(c.mu);
  if (++c.count == c.at) kill(getpid(), SIGKILL);
  return true;
}

void LogStep(char op, unsigned long long ino, long long arg, const std::string& path,
             const void* data = nullptr, size_t n = 0) {
  Crash& c = C();
  std::string line = std::string(1, op) + " " + std::to_string(ino) + " " + std::to_string(arg) + " " +
                     (path.empty() ? "-" : path) + "\n";
  if (data) line.append(static_cast<const char*>(data), n);
  std::lock_guard lock(c.mu);
  for (size_t done = 0; done < line.size();) {
    ssize_t w = RealWrite()(c.logFd, line.data() + done, line.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) break;
    done += static_cast<size_t>(w);
  }
}

unsigned long long InoOf(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 ? static_cast<unsigned long long>(st.st_ino) : 0;
}

std::string PathOf(int fd) {
  char link[64], buf[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, buf, sizeof buf - 1);
  if (n <= 0) return {};
  return std::string(buf, static_cast<size_t>(n));
}

int KindOf(int fd) { return fd >= 0 && fd < kFds ? g_fdKind[fd].load(std::memory_order_relaxed) : 0; }

void Follow(int fd, int kind) {
  if (fd >= 0 && fd < kFds) g_fdKind[fd].store(static_cast<unsigned char>(kind), std::memory_order_relaxed);
}

// open/openat of a path under the watched folder: folders are followed for their fsync,
// files opened for writing are a step (a new file a "C", an existing one an "O").
template <typename Call>
int OpenStep(int dir, const char* path, int flags, Call call) {
  if (t_inside || !C().on || !path) return call();
  const std::string abs = Absolute(dir, path);
  if (!Under(abs)) return call();
  const bool writes = (flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC)) != 0;
  if (!writes) {
    int fd = call();
    if (fd >= 0) {
      struct stat st;
      Follow(fd, fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) ? 2 : 0);
    }
    return fd;
  }
  struct stat st;
  const bool existed = stat(abs.c_str(), &st) == 0;
  if (existed && !S_ISREG(st.st_mode)) return call();  // the emulators' devices and sockets
  const bool log = Step();
  int fd = call();
  if (fd >= 0) {
    Follow(fd, 1);
    if (log) LogStep(existed ? 'O' : 'C', InoOf(fd), (flags & O_TRUNC) ? 1 : 0, abs);
  }
  return fd;
}

int MkstempStep(char* tmpl, int (*real)(char*)) {
  if (t_inside || !C().on || !tmpl || !Under(Absolute(AT_FDCWD, tmpl))) return real(tmpl);
  const bool log = Step();
  int fd = real(tmpl);
  if (fd >= 0) {
    Follow(fd, 1);
    if (log) LogStep('C', InoOf(fd), 0, Absolute(AT_FDCWD, tmpl));
  }
  return fd;
}

int SyncStep(int fd, int (*real)(int)) {
  const int kind = KindOf(fd);
  if (kind == 0 || t_inside) return real(fd);
  const bool log = Step();
  int r = real(fd);
  if (r == 0 && log) {
    if (kind == 1)
      LogStep('S', InoOf(fd), 0, {});
    else
      LogStep('D', 0, 0, PathOf(fd));
  }
  return r;
}

bool RenameStep(int fromDir, const char* from, int toDir, const char* to, std::string& line) {
  if (t_inside || !C().on) return false;
  const std::string a = Absolute(fromDir, from), b = Absolute(toDir, to);
  if (!Under(a) && !Under(b)) return false;
  line = a + "\t" + b;
  return Step();
}

bool UnlinkStep(int dir, const char* path, std::string& abs) {
  if (t_inside || !C().on) return false;
  abs = Absolute(dir, path);
  struct stat st;  // an unlink of a file that is not there changes nothing on disk
  return Under(abs) && lstat(abs.c_str(), &st) == 0 && Step();
}

// Journal copies are the library's own file work, never steps of the program.
struct Inside {
  bool was = t_inside;
  Inside() { t_inside = true; }
  ~Inside() { t_inside = was; }
};

}  // namespace

extern "C" int rename(const char* from, const char* to) {
  std::string line;
  const bool log = RenameStep(AT_FDCWD, from, AT_FDCWD, to, line);
  {
    Inside in;
    Record(AT_FDCWD, from, AT_FDCWD, to);
  }
  int r = RealRename()(from, to);
  if (r == 0 && log) LogStep('R', 0, 0, line);
  return r;
}

extern "C" int renameat(int fromDir, const char* from, int toDir, const char* to) {
  static RenameAtFn real = reinterpret_cast<RenameAtFn>(dlsym(RTLD_NEXT, "renameat"));
  std::string line;
  const bool log = RenameStep(fromDir, from, toDir, to, line);
  {
    Inside in;
    Record(fromDir, from, toDir, to);
  }
  int r = real(fromDir, from, toDir, to);
  if (r == 0 && log) LogStep('R', 0, 0, line);
  return r;
}

extern "C" int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
  static RenameAt2Fn real = reinterpret_cast<RenameAt2Fn>(dlsym(RTLD_NEXT, "renameat2"));
  std::string line;
  const bool log = RenameStep(fromDir, from, toDir, to, line);
  {
    Inside in;
    Record(fromDir, from, toDir, to);
  }
  int r = real(fromDir, from, toDir, to, flags);
  if (r == 0 && log) LogStep('R', 0, 0, line);
  return r;
}

namespace {
// The removals (unlink, unlinkat, remove) share one path: the journal's record and the
// crash step before the real call, the step's log line after it succeeded.
template <typename Call>
int Removal(int dir, const char* path, Call real) {
  std::string abs;
  const bool log = UnlinkStep(dir, path, abs);
  {
    Inside in;
    RecordRemoval(dir, path);
  }
  int r = real();
  if (r == 0 && log) LogStep('U', 0, 0, abs);
  return r;
}
}  // namespace

extern "C" int unlink(const char* path) {
  static auto real = reinterpret_cast<int (*)(const char*)>(dlsym(RTLD_NEXT, "unlink"));
  return Removal(AT_FDCWD, path, [&] { return real(path); });
}

extern "C" int unlinkat(int dir, const char* path, int flags) {
  static auto real = reinterpret_cast<int (*)(int, const char*, int)>(dlsym(RTLD_NEXT, "unlinkat"));
  return Removal(dir, path, [&] { return real(dir, path, flags); });
}

extern "C" int remove(const char* path) {
  static auto real = reinterpret_cast<int (*)(const char*)>(dlsym(RTLD_NEXT, "remove"));
  return Removal(AT_FDCWD, path, [&] { return real(path); });
}

// ---- the file steps of a save, for the crash points -------------------------------------

namespace {
mode_t ModeArg(int flags, va_list ap) {
  return (flags & (O_CREAT | O_TMPFILE)) ? static_cast<mode_t>(va_arg(ap, int)) : 0;
}
}  // namespace

extern "C" int open(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  mode_t mode = ModeArg(flags, ap);
  va_end(ap);
  return OpenStep(AT_FDCWD, path, flags, [&] { return RealOpen()(path, flags, mode); });
}

extern "C" int open64(const char* path, int flags, ...) {
  static auto real = Real<OpenFn>("open64");
  va_list ap;
  va_start(ap, flags);
  mode_t mode = ModeArg(flags, ap);
  va_end(ap);
  return OpenStep(AT_FDCWD, path, flags, [&] { return real(path, flags, mode); });
}

extern "C" int openat(int dir, const char* path, int flags, ...) {
  static auto real = Real<int (*)(int, const char*, int, ...)>("openat");
  va_list ap;
  va_start(ap, flags);
  mode_t mode = ModeArg(flags, ap);
  va_end(ap);
  return OpenStep(dir, path, flags, [&] { return real(dir, path, flags, mode); });
}

extern "C" int openat64(int dir, const char* path, int flags, ...) {
  static auto real = Real<int (*)(int, const char*, int, ...)>("openat64");
  va_list ap;
  va_start(ap, flags);
  mode_t mode = ModeArg(flags, ap);
  va_end(ap);
  return OpenStep(dir, path, flags, [&] { return real(dir, path, flags, mode); });
}

extern "C" int mkstemp(char* tmpl) {
  static auto real = Real<int (*)(char*)>("mkstemp");
  return MkstempStep(tmpl, real);
}

extern "C" int mkstemp64(char* tmpl) {
  static auto real = Real<int (*)(char*)>("mkstemp64");
  return MkstempStep(tmpl, real);
}

extern "C" ssize_t write(int fd, const void* buf, size_t n) {
  if (KindOf(fd) != 1 || t_inside) return RealWrite()(fd, buf, n);
  // Where the bytes land: the end for a file opened to append, else the file offset.
  long long offset;
  if (fcntl(fd, F_GETFL) & O_APPEND) {
    struct stat st;
    offset = fstat(fd, &st) == 0 ? st.st_size : 0;
  } else {
    offset = lseek(fd, 0, SEEK_CUR);
  }
  const bool log = Step();
  ssize_t w = RealWrite()(fd, buf, n);
  if (w > 0 && log) LogStep('W', InoOf(fd), offset, std::to_string(w), buf, static_cast<size_t>(w));
  return w;
}

extern "C" int fsync(int fd) {
  static auto real = Real<int (*)(int)>("fsync");
  return SyncStep(fd, real);
}

extern "C" int fdatasync(int fd) {
  static auto real = Real<int (*)(int)>("fdatasync");
  return SyncStep(fd, real);
}

extern "C" int close(int fd) {
  static auto real = Real<int (*)(int)>("close");
  Follow(fd, 0);
  return real(fd);
}
