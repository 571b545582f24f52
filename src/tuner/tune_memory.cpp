/*
 * Keeps three tune memories per bank, one per antenna: each is a table of kTuneSlots slots indexed
 * by frequency, and a slot holds a network setting (mode, inductance, capacitance) and a valid
 * flag. AtuIdxSearch and AtuFreqfromIdx convert between frequency and slot using the segments of
 * tabAtuStep. The tables in Works are guarded by tuneMemMutex and read or written one slot at a
 * time. LoadTabAtu and SaveTabAtu copy a whole table between memory and the bank's file through
 * ParseTabAtu and RenderTabAtu. LoadTuneFromMEM recalls the tune for works.frequency, and the
 * Insert functions store the present tune word there.
 */
#include "tuner/tune_memory.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <memory>

#include "core/storage.h"
#include "platform/atomic_file.h"
#include "platform/log.h"
#include "tuner/tune_word.h"

using namespace platform;

// Each row is a segment's start frequency and its slot width in Hz; the row with a negative step
// only ends the table. For example, 7000000 with step 5000 up to 7300000 gives 60 slots.
const AtuStep tabAtuStep[kAtuSteps] = {
    {0, 2000},        {1800000, 2000},  {2000000, 4000},  {3500000, 4000},  {4000000, 5000},
    {5330000, 5000},  {5400000, 5000},  {7000000, 5000},  {7300000, 5000},  {10100000, 10000},
    {10150000, 10000}, {14000000, 10000}, {14350000, 10000}, {18000000, 10000}, {18170000, 10000},
    {21000000, 20000}, {21500000, 25000}, {24850000, 25000}, {25000000, 25000}, {28000000, 25000},
    {29700000, 50000}, {50000000, 50000}, {54000000, -1},
};

namespace {

constexpr size_t kMaxFileBytes = 1 << 20;  // 5000 slot lines fit many times over
constexpr int kMaxLine = 511;

// Antennas 0 and 1 keep their own table and every other value shares the third, so any antenna
// number indexes in range.
int AntIdx(int antenna) { return antenna == 0 || antenna == 1 ? antenna : 2; }

// Slots in segment k, found by integer division of its span by its step: (2000000 - 1800000) /
// 2000 = 100 for segment 1, and 1800000 / 2000 = 900 for segment 0.
int SegmentSlots(int k) {
  return static_cast<int>((static_cast<int64_t>(tabAtuStep[k + 1].start) - tabAtuStep[k].start) /
                          tabAtuStep[k].step);
}

// Reads a decimal long; false when there is none. Moves p past it.
bool ReadLong(const char*& p, long& out) {
  char* end = nullptr;
  errno = 0;
  long v = strtol(p, &end, 10);
  if (end == p || errno == ERANGE) return false;
  out = v;
  p = end;
  return true;
}

}  // namespace

// Walks the segments and adds up their slot counts until f lies in one; the segment before the end
// row takes any f the walk has not placed. The slot is rounded to the nearest step. For example, f
// = 7002600 gives (7002600 + 2500 - 7000000) / 5000 = 1 past that segment's first slot.
int AtuIdxSearch(int64_t f, AtuSegment* seg) {
  // Frequencies are 32-bit on every path; keep the slot arithmetic clear of overflow.
  f = std::clamp<int64_t>(f, -1, 0xFFFFFFFFLL);
  int first = 0;
  int k = 0;
  for (;; ++k) {
    bool last = tabAtuStep[k + 1].step < 0;
    if ((f >= tabAtuStep[k].start && f < tabAtuStep[k + 1].start) || last) break;
    first += SegmentSlots(k);
  }
  const int64_t start = tabAtuStep[k].start, end = tabAtuStep[k + 1].start, step = tabAtuStep[k].step;
  if (seg) *seg = {start, end, first, first + SegmentSlots(k)};
  int64_t slot = (f + step / 2 - start) / step + first;
  if (f > end) ++slot;
  if (slot > 1000000) slot = 1000000;  // far beyond the table: never a valid slot
  if (slot < -1) slot = -1;
  return static_cast<int>(slot);
}

// Inverse of AtuIdxSearch. A slot equal to first + n matches the earlier segment and yields that
// segment's end, which is the next segment's start. Slots past the table extrapolate the last
// segment's step.
int64_t AtuFreqfromIdx(int slot) {
  int first = 0;
  int k = 0;
  for (;; ++k) {
    int n = SegmentSlots(k);
    bool last = tabAtuStep[k + 1].step < 0;
    if ((slot >= first && slot <= first + n) || last) break;
    first += n;
  }
  return tabAtuStep[k].start + static_cast<int64_t>(slot - first) * tabAtuStep[k].step;
}

std::string TuneMemPath(int bank, int antenna) {
  char buf[64];
  int n = AntIdx(antenna) + 1;
  // Only banks 1..19 get their own file names; bank 0 and any other value share the name without a
  // bank suffix.
  if (bank >= 1 && bank <= 19)
    snprintf(buf, sizeof buf, "/opt/set/atu_ant%d_b%d.txt", n, bank);
  else
    snprintf(buf, sizeof buf, "/opt/set/atu_ant%d.txt", n);
  return buf;
}

void SaveTuneValsuTabRam(Works& w, const TuneMemEntry& e, int slot, int antenna) {
  // A slot out of range is dropped without notice.
  if (slot < 0 || slot >= kTuneSlots) return;
  std::lock_guard l(w.tuneMemMutex);
  w.tuneMemory[AntIdx(antenna)][slot] = e;
}

TuneMemEntry LoadTuneValFromTabRam(Works& w, int slot, int antenna) {
  if (slot < 0 || slot >= kTuneSlots) return {};
  TuneMemEntry e;
  {
    std::lock_guard l(w.tuneMemMutex);
    e = w.tuneMemory[AntIdx(antenna)][slot];
  }
  if (e.mode == 3) e.mode = 1;  // a recalled tune always puts the network in line
  return e;
}

// Returns the valid slot in [first, end) nearest to slot, or -1. bestDist starts at the range
// width, so a candidate must be strictly closer. Because the scan rises and uses a strict
// comparison, a tie goes to the lower slot.
int SearchBestTune(Works& w, int slot, int first, int end, int antenna) {
  if (first < 0) first = 0;
  if (end > kTuneSlots) end = kTuneSlots;
  int64_t bestDist = end - first;
  int best = -1;
  std::lock_guard l(w.tuneMemMutex);
  const TuneMemEntry* t = w.tuneMemory[AntIdx(antenna)];
  for (int s = first; s < end; ++s) {
    if (!t[s].valid) continue;
    int64_t d = s > slot ? static_cast<int64_t>(s) - slot : static_cast<int64_t>(slot) - s;
    if (d < bestDist) {
      bestDist = d;
      best = s;
    }
  }
  return best;
}

// Returns 1 only when neither the slot nor any slot in the range holds a tune.
int EsisteTuneValInTabRam(Works& w, int slot, int first, int end, int antenna) {
  if (LoadTuneValFromTabRam(w, slot, antenna).valid) return 0;
  return SearchBestTune(w, slot, first, end, antenna) < 0 ? 1 : 0;
}

void LoadTuneFromMEM(Works& w, int antenna) {
  AtuSegment seg;
  const int64_t f = w.frequency.load();
  int slot = AtuIdxSearch(f, &seg);
  TuneMemEntry e = LoadTuneValFromTabRam(w, slot, antenna);
  int used = slot;
  if (!e.valid) {
    used = SearchBestTune(w, slot, seg.firstSlot, seg.endSlot, antenna);
    e = used >= 0 ? LoadTuneValFromTabRam(w, used, antenna) : TuneMemEntry{};
  }
  ReadTnePar(w);
  if (!e.valid) return;
  const TuneSetting now = ReadTune(w);
  // The same setting is not written again, so the tune word does not change when it needs no
  // change.
  if (e.capacitance == now.c && e.inductance == now.l && e.mode == now.mode) return;
  SetTune(w, e.capacitance, e.inductance, e.mode);  // one change of the word
  ReadTnePar(w);
  const TuneSetting loaded = ReadTune(w);
  Trace(">>>>>>>>>>>>>>> MEMTUNE: load a Tune for %ld idx:%d -> C %d I %d!!\n", static_cast<long>(f), used,
        loaded.c, loaded.l);
}

namespace {
// The present tune word as a memory entry for the slot of works.frequency.
TuneMemEntry PresentTune(Works& w, int* slotOut) {
  const int64_t f = w.frequency.load();
  int slot = AtuIdxSearch(f);
  Trace("--------------> Save Tune To File idx %ld (idx:%d)\n", static_cast<long>(f), slot);
  uint32_t word = w.tuneValue.load();
  TuneMemEntry e;
  e.valid = 1;
  e.mode = static_cast<uint8_t>(DecodeModoFromTuneval(word));
  e.inductance = static_cast<int16_t>(DecodeInduttanzaFromTuneval(word));
  e.capacitance = static_cast<int16_t>(DecodeCapacitaFromTuneval(word));
  Trace("-------------- Save TuneVal C:%i, L:%i, M:%c\n", e.capacitance, e.inductance, '0' + e.mode);
  *slotOut = slot;
  return e;
}
}  // namespace

void InsertTuneToMem(Works& w, int bank, int antenna) {
  int slot = 0;
  TuneMemEntry e = PresentTune(w, &slot);
  SaveTuneValsuTabRam(w, e, slot, antenna);
  SaveTabAtu(w, bank, antenna);
}

void InsertTuneToBankFile(Works& w, int bank, int antenna) {
  int slot = 0;
  TuneMemEntry e = PresentTune(w, &slot);
  // Reads the file, changes one slot and writes it back; the table in memory stays as it was.
  if (slot < 0 || slot >= kTuneSlots) return;
  auto table = std::make_unique<TuneMemTable>();
  ReadTabAtuFile(bank, antenna, *table);
  table->slot[slot] = e;
  SaveSettingsFile(TuneMemPath(bank, antenna), RenderTabAtu(*table));
}

// Lines starting with ';' do not count toward the kTuneSlots line limit, but empty and rejected
// lines do. A later line for the same slot overwrites an earlier one. The frequency column is
// checked only as a number. Returns the number of rejected lines.
int ParseTabAtu(const std::string& text, TuneMemTable& table) {
  // All zero is the empty entry; one memset instead of a 5000-step loop.
  static_assert(std::is_trivially_copyable_v<TuneMemEntry>);
  memset(static_cast<void*>(table.slot), 0, sizeof table.slot);
  int rejected = 0, lines = 0;
  size_t pos = 0;
  while (pos < text.size() && lines < kTuneSlots) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) nl = text.size();
    // A line past the width is cut, not split into several records.
    std::string line = text.substr(pos, std::min<size_t>(nl - pos, kMaxLine));
    pos = nl + 1;
    if (!line.empty() && line[0] == ';') continue;
    ++lines;
    const char* p = line.c_str();
    long slot, freq, valid, mode, ind, cap;
    if (!ReadLong(p, slot)) {
      ++rejected;
      Trace("LoadTabAtu Errore idx\n");
      continue;
    }
    if (slot < 0 || slot >= kTuneSlots) {
      ++rejected;
      Trace("LoadTabAtu Errore idx\n");
      continue;
    }
    if (!ReadLong(p, freq) || !ReadLong(p, valid) || !ReadLong(p, mode) || !ReadLong(p, ind) ||
        !ReadLong(p, cap) || valid < 0 || valid > 1 || mode < 0 || mode > 3 || ind < 0 || ind > 511 ||
        cap < 0 || cap > 511) {
      ++rejected;
      Trace("LoadTabAtu bad line for idx %ld skipped\n", slot);
      continue;
    }
    TuneMemEntry& e = table.slot[slot];
    if (!valid) {  // an empty slot holds nothing else
      e = TuneMemEntry{};
      continue;
    }
    e.valid = static_cast<uint8_t>(valid);
    e.mode = static_cast<uint8_t>(mode);
    e.inductance = static_cast<int16_t>(ind);
    e.capacitance = static_cast<int16_t>(cap);
  }
  return rejected;
}

// Writes only valid slots. The frequency column is derived from the slot and is ignored when the
// file is parsed back.
std::string RenderTabAtu(const TuneMemTable& table) {
  std::string out;
  char buf[96];
  for (int s = 0; s < kTuneSlots; ++s) {
    const TuneMemEntry& e = table.slot[s];
    if (!e.valid) continue;
    snprintf(buf, sizeof buf, "%i %ld %i %i %i %i\n", s, static_cast<long>(AtuFreqfromIdx(s)), e.valid,
             e.mode, e.inductance, e.capacitance);
    out += buf;
  }
  return out;
}

void ReadTabAtuFile(int bank, int antenna, TuneMemTable& table) {
  std::string text;
  std::string path = TuneMemPath(bank, antenna);
  if (ReadFileBounded(path, text, kMaxFileBytes)) {
    int bad = ParseTabAtu(text, table);
    if (bad) LogError("%s: %d lines skipped", path.c_str(), bad);
  } else {
    for (auto& e : table.slot) e = TuneMemEntry{};
  }
}

void LoadTabAtu(Works& w, int bank, int antenna) {
  // The table goes on the heap because it holds kTuneSlots entries. The file is read outside the
  // lock, and the lock is held only for the copy.
  auto table = std::make_unique<TuneMemTable>();
  ReadTabAtuFile(bank, antenna, *table);
  std::lock_guard l(w.tuneMemMutex);
  memcpy(w.tuneMemory[AntIdx(antenna)], table->slot, sizeof table->slot);
}

bool SaveTabAtu(Works& w, int bank, int antenna) {
  Trace("SaveTabAtu Bank%i , antenna %i\n", bank, antenna);
  auto table = std::make_unique<TuneMemTable>();
  {
    std::lock_guard l(w.tuneMemMutex);
    memcpy(table->slot, w.tuneMemory[AntIdx(antenna)], sizeof table->slot);
  }
  return SaveSettingsFile(TuneMemPath(bank, antenna), RenderTabAtu(*table));
}
