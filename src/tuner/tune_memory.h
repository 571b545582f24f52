#pragma once
// Tune memory: one table of 5000 slots per antenna for the current bank. A fixed
// segment table maps frequencies to slots; a frequency recalls the stored tune of its
// slot or, failing that, the nearest stored slot of its segment.
#include <cstdint>
#include <string>

#include "core/works.h"

struct AtuStep {
  int32_t start;  // Hz
  int32_t step;   // Hz; -1 ends the table
};
inline constexpr int kAtuSteps = 23;
extern const AtuStep tabAtuStep[kAtuSteps];

struct AtuSegment {
  int64_t startHz = 0, endHz = 0;  // [start, end)
  int firstSlot = 0, endSlot = 0;  // [first, end)
};

// Slot of a frequency, with its segment.
int AtuIdxSearch(int64_t freqHz, AtuSegment* seg = nullptr);
int64_t AtuFreqfromIdx(int slot);

// The tune memory file of a bank (0..19; others use bank 0's names) and antenna (0..2).
std::string TuneMemPath(int bank, int antenna);

void SaveTuneValsuTabRam(Works& works, const TuneMemEntry& entry, int slot, int antenna);
// A slot outside 0..4999 reads empty; a stored bypass comes back as side B.
TuneMemEntry LoadTuneValFromTabRam(Works& works, int slot, int antenna);
// Nearest valid slot in [first, end), ties to the lower slot; -1 when none.
int SearchBestTune(Works& works, int slot, int first, int end, int antenna);
// 1 when there is NO usable tune for the slot in its segment, 0 when one can be loaded.
int EsisteTuneValInTabRam(Works& works, int slot, int first, int end, int antenna);

// Sets the tune word from memory for works.frequency (the caller sends it).
void LoadTuneFromMEM(Works& works, int antenna);
// Stores the present tune word in the slot of works.frequency and rewrites the file.
void InsertTuneToMem(Works& works, int bank, int antenna);
// The same into the file of a bank that is not in memory; the live memories stay.
void InsertTuneToBankFile(Works& works, int bank, int antenna);

// Files. Parse and render are the pure halves of LoadTabAtu / SaveTabAtu.
struct TuneMemTable {
  TuneMemEntry slot[kTuneSlots];
};
// Fills table (cleared first) from file text; returns the count of lines rejected.
int ParseTabAtu(const std::string& text, TuneMemTable& table);
std::string RenderTabAtu(const TuneMemTable& table);
// The memory file of bank and antenna into table (empty when the file is missing);
// touches nothing in works.
void ReadTabAtuFile(int bank, int antenna, TuneMemTable& table);
void LoadTabAtu(Works& works, int bank, int antenna);
bool SaveTabAtu(Works& works, int bank, int antenna);
