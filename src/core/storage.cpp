#include "core/storage.h"

#include <cerrno>

#include "platform/atomic_file.h"
#include "platform/log.h"
#include "platform/runner.h"

using namespace platform;

bool RemountSetRw() {
  if (RunCommand("mount -o remount defaults,rw /opt/set") != 0) {
    int e = errno;
    LogError("can't mount rw /opt/set/ error %d", e);
    Trace("can't mount rw /opt/set/ error %d\n", e);
    return false;
  }
  return true;
}

bool RemountSetRo() {
  if (RunCommand("mount -v -n -o remount -r /opt/set") != 0) {
    LogError("can't mount ro /opt/set/ error %d", errno);
    return false;
  }
  return true;
}

bool RemountRootRw() {
  if (RunCommand("/bin/mount -o remount defaults,rw /") != 0) {
    int e = errno;
    LogError("can't mount rw / error %d", e);
    Trace("can't mount rw / error %d\n", e);
    return false;
  }
  return true;
}

bool RemountRootRo() {
  if (RunCommand("/bin/mount -o remount defaults,ro /") != 0) {
    int e = errno;
    LogError("can't mount ro / error %d", e);
    Trace("can't mount ro / error %d\n", e);
    return false;
  }
  return true;
}

bool SaveSettingsFile(const std::string& path, const std::string& content) {
  if (!RemountSetRw()) return false;
  bool ok = WriteFileAtomic(path, content);
  if (!ok) LogError("can't open %s", path.c_str());
  RemountSetRo();
  return ok;
}
