#pragma once
// Absolute paths of the installation (/opt/set/setup.txt, /dev/ttyAMA0, /opt/good ...)
// are written as on the board. With --root DIR they are all mapped under DIR, so a
// development machine or a test runs the very same code against a folder of its own.
#include <string>

namespace platform {

// Empty root = on the board, paths are used as written.
void SetRoot(const std::string& dir);
const std::string& Root();
bool Simulated();

// "/opt/set/setup.txt" -> "DIR/opt/set/setup.txt"; relative paths are left alone.
std::string MapPath(const std::string& path);

}  // namespace platform
