#pragma once
// Screen numbers (works.screen), key flags (works.noticeFlags) and page flags
// (works.statusFlags): the key dispatch sets them, the painters and the tuner read
// them, so they are named once here for every layer.
#include <cstdint>

namespace scr {
constexpr int Main = 0;         // meters and status boxes
constexpr int MenuList = 1;     // setup menu list
constexpr int MenuEdit = 2;     // parameter edit
constexpr int Tuner = 3;
constexpr int ManualTune = 4;
constexpr int MemoryTable = 6;  // band table of the bank
constexpr int BandEdit = 7;     // band table cell editor
constexpr int SaveTune = 8;     // manual tune into a bank's memory
constexpr int MemoryUtil = 9;
constexpr int CopyBank = 10;
constexpr int ResetBank = 11;
constexpr int Filters = 12;     // receive-filter table
constexpr int StatusInfo = 13;  // status information page
constexpr int Count = 14;
}  // namespace scr

// One-line messages of the main screen; the first set bit (lowest) is shown.
namespace keyflag {
constexpr uint8_t SecondFunction = 0x01;  // "Entering second function..."
constexpr uint8_t BypassNotSaved = 0x02;  // "ATU ByPass not saved!"
constexpr uint8_t UpdateRunning = 0x08;   // software update: the menu shows its messages
constexpr uint8_t Locked = 0x10;          // "Locked operation."
constexpr uint8_t TuneNotEnabled = 0x20;  // "TUNE not Enabled."
constexpr uint8_t BypassActive = 0x40;    // "ByPass active."
}  // namespace keyflag

// Pages drawn over the main screen.
namespace pageflag {
constexpr uint8_t StatusInfo = 0x01;   // background "status"
constexpr uint8_t MemoryTable = 0x02;  // background "statusB"
constexpr uint8_t Filters = 0x04;      // background "statusB"
}  // namespace pageflag
