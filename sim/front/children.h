#pragma once
// The programs the simulator starts: the amplifier emulator and the controller.
#include <sys/types.h>

#include <string>
#include <vector>

namespace sim {

// Starts argv[0] with the arguments in folder cwd; -1 when it could not be started.
pid_t StartChild(const std::vector<std::string>& argv, const std::string& cwd);
// True (and the exit status) once the child has ended; never blocks.
bool ChildEnded(pid_t pid, int* status);
// Asks a child to end with SIGTERM, waits up to timeoutMs, then kills it. Returns its
// exit status (128 + signal when it was killed).
int StopChild(pid_t pid, int timeoutMs);

// The folder of this program, to find its companions.
std::string ProgramFolder();
// An executable named name beside this program or in a sibling folder of the build
// tree (build/sim/<part>/name); empty when there is none.
std::string FindCompanion(const std::string& name);

}  // namespace sim
