#pragma once
// Settings and tables are replaced atomically: the new text goes to a temporary file
// in the same folder, is flushed to disk and renamed over the old file, so a power
// cut leaves either the old or the new file, never an empty or half-written one.
#include <functional>
#include <string>

namespace platform {

// path is the installation path (mapped under the root). Logs and returns false on
// any failure; the old file is then left untouched. The temporary file is named
// "<file>.tmp.XXXXXX"; temporaries of the same file left by an interrupted save are
// removed first, so one file must have one writer at a time (the storage lock).
bool WriteFileAtomic(const std::string& path, const std::string& content);

// Appends text and flushes it to disk (logs, records that only grow).
bool AppendFileSynced(const std::string& path, const std::string& content);

bool FileExists(const std::string& path);

// Reads at most maxBytes of a file; false when it cannot be opened.
bool ReadFileBounded(const std::string& path, std::string& out, size_t maxBytes);

// Test hook: runs after the temporary file is complete and before the rename.
void SetBeforeRenameHook(std::function<void()> hook);

}  // namespace platform
