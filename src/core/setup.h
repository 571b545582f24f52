#pragma once
// setup.txt: one "Key: value" line per setting, kept in memory in the 340-position
// setup record with typed copies in works.
#include <string>

struct Works;

// "ChunkTime" when setup.txt does not say (milliseconds of audio per "SO" frame; a
// chunk holds ChunkTime x 48 frames). The reference client takes it as its default.
inline constexpr float kDefaultChunkTimeMs = 10.0f;

// Positions that other code reads as switches.
namespace setuppos {
constexpr int EnableKeyb = 0;
constexpr int EnableRead = 4;     // audio capture thread
constexpr int EnableWrite = 5;    // audio playback thread
constexpr int EnableCAT = 6;
constexpr int SerialThread = 7;   // transceiver EXT IO serial thread (no key)
constexpr int EnableLinear = 8;
constexpr int EnableTime = 9;
constexpr int EnableGPIO = 10;
constexpr int WebSocket = 11;
constexpr int EnableFFT = 46;
constexpr int SpectrumSwitch = 47;  // no key; written by EnableFFT and Enable1600
constexpr int Enable1600 = 48;
constexpr int CatSerialThread = 236;  // serial CAT thread (no key)
constexpr int AutoTuneTipo = 312;
constexpr int RigNetThread = 325;  // network rig thread (no key; a free position)
constexpr int EnableAmpCtl = 338;  // station port switch (a free position)
constexpr int EnableWebPanel = 326;  // web panel switch (a free position)
// Text positions and widths used outside the setup code.
constexpr int CatPort = 100, CatPortWidth = 13;
constexpr int SerPort = 113, SerPortWidth = 13;
constexpr int LinPort = 126, LinPortWidth = 13;
constexpr int CatSerialPort = 237, CatSerialPortWidth = 13;
constexpr int AudioIn = 26, AudioInWidth = 20;
constexpr int AudioOut = 64, AudioOutWidth = 20;
constexpr int InChannels = 52, InChannelsWidth = 2;
constexpr int Divide = 49, DivideWidth = 3;
constexpr int AudioCompress = 54;
constexpr int ChunkTime = 328;      // float
constexpr int BufferingTime = 332;  // float
}  // namespace setuppos

inline constexpr const char* kSetupPath = "/opt/set/setup.txt";

void initSetup(Works& works);
// Reads setup.txt (writing the defaults when it is missing). Returns 0.
int readSetup(Works& works);
// Parses setup text already in memory (the body of readSetup; used by the fuzzer).
void ParseSetupText(Works& works, const std::string& text);
// Renders the file text from the record and the typed fields (no I/O).
std::string RenderSetupText(Works& works);
// Converts the typed fields into the record and writes the file atomically
// inside the remount pair. Returns 0 when written, -1 when not.
int writeSetup(Works& works);
void VerifyTemperature(Works& works);
