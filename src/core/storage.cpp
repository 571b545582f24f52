/*
 * Serialises every write to the read-only settings partition and root file system. Each save or
 * delete takes the one shared lock, remounts its file system read-write, writes or removes, then
 * remounts read-only again, so no thread flips a file system read-only while another is writing.
 * Only a failed read-write remount stops an operation; the result of the read-only remount is
 * ignored.
 */
#include "core/storage.h"

#include <cerrno>

#include "platform/atomic_file.h"
#include "platform/log.h"
#include "platform/runner.h"

using namespace platform;

namespace {
// Recursive, so a caller already holding LockStorage can still call the save and delete functions
// below on the same thread.
std::recursive_mutex g_storage;
// Runs one remount command; on failure logs the message with errno after it, and
// traces it too when the caller's operation stops there. The /opt/set lines say
// "error %d", the root's rw line only the number: what the log readers look for.
bool Remount(const char* cmd, const char* failure, bool trace) {
  if (RunCommand(cmd) == 0) return true;
  // Taken before LogError, which may itself change errno.
  int e = errno;
  LogError("%s %d", failure, e);
  if (trace) Trace("%s %d\n", failure, e);
  return false;
}
}  // namespace

std::unique_lock<std::recursive_mutex> LockStorage() { return std::unique_lock(g_storage); }

bool RemountSetRw() { return Remount("mount -o remount defaults,rw /opt/set", "can't mount rw /opt/set/ error", true); }
bool RemountSetRo() { return Remount("mount -v -n -o remount -r /opt/set", "can't mount ro /opt/set/ error", false); }
bool RemountRootRw() { return Remount("/bin/mount -o remount defaults,rw /", "can't mount rw /", true); }
bool RemountRootRo() { return Remount("/bin/mount -o remount defaults,ro /", "can't mount ro / error", true); }

bool SaveSettingsFile(const std::string& path, const std::string& content) {
  auto writer = LockStorage();
  if (!RemountSetRw()) return false;
  bool ok = WriteFileAtomic(path, content);
  if (!ok) LogError("can't open %s", path.c_str());
  // Runs even when the write failed, so the partition goes back to read-only either way.
  RemountSetRo();
  return ok;
}

std::unique_lock<std::recursive_mutex> RootStorageLock() { return LockStorage(); }

bool SaveRootFile(const std::string& path, const std::string& content) {
  auto lock = RootStorageLock();
  if (!RemountRootRw()) return false;
  bool ok = WriteFileAtomic(path, content);
  if (!ok) LogError("can't write %s", path.c_str());
  RemountRootRo();
  return ok;
}

bool DeleteSettingsFiles(const std::vector<std::string>& paths) {
  if (paths.empty()) return true;
  auto writer = LockStorage();
  if (!RemountSetRw()) return false;
  std::string cmd = "rm -f";
  for (const auto& p : paths) cmd += " " + p;
  bool ok = RunCommand(cmd) == 0;
  // The offset of 6 skips "rm -f " and logs only the paths.
  if (!ok) LogError("can't delete %s", cmd.c_str() + 6);
  RemountSetRo();
  return ok;
}

bool DeleteSettingsFileGroups(const std::vector<std::vector<std::string>>& groups,
                              void (*failedGroup)(size_t group, void* ctx), void* ctx) {
  if (groups.empty()) return true;
  auto writer = LockStorage();
  if (!RemountSetRw()) return false;
  bool all = true;
  for (size_t i = 0; i < groups.size(); ++i) {
    // An empty group is skipped rather than run as a bare "rm -f", and is never counted as failed.
    if (groups[i].empty()) continue;
    std::string cmd = "rm -f";
    for (const auto& p : groups[i]) cmd += " " + p;
    // A failed group does not stop the rest; it only clears the overall result and is reported by
    // its index.
    if (RunCommand(cmd) != 0) {
      all = false;
      if (failedGroup) failedGroup(i, ctx);
    }
  }
  RemountSetRo();
  return all;
}
