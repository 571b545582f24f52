#pragma once
// The settings partition /opt/set and the root file system are mounted read-only
// on the board; every writer wraps its writes in a remount pair.
#include <mutex>
#include <string>
#include <vector>

// The one storage writer: every remount pair, and the writes between its two halves,
// run while holding this lock, so that no thread remounts read-only while another is
// still writing. Hold it around any sequence of the calls below that belongs together.
std::unique_lock<std::recursive_mutex> LockStorage();

// "mount -o remount defaults,rw /opt/set"; logs "can't mount rw /opt/set/ error %d".
bool RemountSetRw();
// "mount -v -n -o remount -r /opt/set"; logs "can't mount ro /opt/set/ error %d".
bool RemountSetRo();
// Root file system pair, for the firmware marker and the network file; the rw one
// logs "can't mount rw / %d".
bool RemountRootRw();
bool RemountRootRo();

// Writes a settings file atomically inside the /opt/set remount pair. Nothing is
// written when the read-write remount fails.
bool SaveSettingsFile(const std::string& path, const std::string& content);

// Writes a file of the root file system atomically inside the root remount pair
// (read-write, write, read-only again). Nothing is written when the read-write
// remount fails. Serialised with every other root remount pair (RootStorageLock).
bool SaveRootFile(const std::string& path, const std::string& content);
// Held around a root remount pair so that no writer remounts read-only under another
// (the same lock as LockStorage: one writer for both file systems).
std::unique_lock<std::recursive_mutex> RootStorageLock();

// Removes settings files (missing ones are fine) with one remount pair and one "rm -f".
bool DeleteSettingsFiles(const std::vector<std::string>& paths);
// Removes several groups of files inside one remount pair, one "rm -f" per group;
// failedGroup(i) is called for each group whose removal failed. False when any did.
bool DeleteSettingsFileGroups(const std::vector<std::vector<std::string>>& groups,
                              void (*failedGroup)(size_t group, void* ctx), void* ctx);
