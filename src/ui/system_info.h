#pragma once
// Date text of the main screen, the connection and version check, and the update
// scripts of the SERVICE menu (the supply conversion CalvTensVadcAmp is in
// core/config_files.h).
#include <cstdint>
#include <ctime>
#include <string>

struct Works;

// Refreshes works.clockText once per second of wall time.
void ReadDataOra(Works& works);
// The local-time text "%Y-%m-%d %H:%M:%S" of t.
void FormatDataOra(time_t t, char* out, size_t outSize);

inline constexpr const char* kConnectionCommand = "my_tarq";
inline constexpr const char* kGetpackScript = "/opt/PaxIon/getpack.sh";
inline constexpr const char* kGetpackScript2 = "/opt/PaxIon/getpack2.sh";

// What the connection check makes of the command's output (pure, no I/O).
struct ConnectionCheck {
  std::string text = "No Conn";  // connection text, at most 31 characters
  uint8_t updateAvailable = 0;    // 0 none, 1 newer software, 2 newer software needs newer firmware
  int fwRequiredMajor = 0, fwRequiredMinor = 0;
  bool versionsCompared = false;
};
ConnectionCheck ParseConnectionCheck(const std::string& output, const char* swVersion,
                                     const std::string& fwVersion);

// Runs "my_tarq" and stores the connection text, the update-available byte and the
// required firmware version. Returns 0, or -1 when the command could not be started
// (the connection text then stays "No Conn").
int ReadLANconnection(Works& works);

// The verdict of an update script's output: 0 after a line starting "ALLOK", the error
// number of a "TARQE" line (the line before it is the message), -1 with neither.
struct ScriptVerdict {
  int result = -1;
  std::string message = "0";
};
ScriptVerdict ParseGetpackOutput(const std::string& output);

// Run the update script (ReadSystemGetpack) or the remote-service variant
// (ReadSystemGetpack2); the message goes to works.updateMessage. A script that
// cannot be started gives -1 and a message that says so.
int ReadSystemGetpack(Works& works);
int ReadSystemGetpack2(Works& works);
