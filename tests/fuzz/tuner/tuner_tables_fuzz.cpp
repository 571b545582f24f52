// Band table and tune memory files from any bytes; every value that lands in a table
// must be one the rest of the program can use.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "platform/log.h"
#include "tuner/band_table.h"
#include "tuner/tune_memory.h"

namespace {
// The range check walks all 5000 slots of every input; it is the harness's own code,
// so it is left out of the coverage tracing that made it the slowest part of a run.
__attribute__((no_sanitize("coverage"))) bool SlotsInRange(const TuneMemTable& mem) {
  for (const TuneMemEntry& e : mem.slot)
    if (e.valid > 1 || e.mode > 3 || e.inductance < 0 || e.inductance > 511 || e.capacitance < 0 ||
        e.capacitance > 511)
      return false;
  return true;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool once = [] {
    platform::SetTraceEnabled(false);
    platform::SetSyslogEnabled(false);
    return true;
  }();
  (void)once;
  std::string text(reinterpret_cast<const char*>(data), size);

  BandTable t;
  ParseBandTable(text, t);
  if (t.count < 0 || t.count > kBandRows || t.interfaceType < 0 || t.interfaceType > 3) abort();  // 3: the network rig
  for (int i = 0; i < kBandRows; ++i) {
    const BandRow& r = t.rows[i];
    if (strnlen(r.name, sizeof r.name) > 7) abort();
    if (r.antenna > 3 || r.ampEnable > 1 || r.atuBypass > 1 || r.attenuator > 3) abort();
    if (!(r.drivePower >= 0.0f && r.drivePower <= 5.0f)) abort();
    if (i < t.count && (r.lowHz <= 0 || r.highHz <= 0)) abort();
  }
  std::string out = RenderBandTable(t.rows, t.count, t.interfaceType);
  BandTable again;
  ParseBandTable(out, again);
  if (again.count != t.count || again.interfaceType != t.interfaceType) abort();

  static auto mem = std::make_unique<TuneMemTable>();
  ParseTabAtu(text, *mem);
  if (!SlotsInRange(*mem)) abort();
  // Both tables live across runs: a fresh 5000-slot table per input cost more than
  // the parsing itself.
  static auto mem2 = std::make_unique<TuneMemTable>();
  ParseTabAtu(RenderTabAtu(*mem), *mem2);
  if (memcmp(mem->slot, mem2->slot, sizeof mem->slot) != 0) abort();

  if (size >= 8) {
    int64_t f;
    memcpy(&f, data, 8);
    AtuSegment seg;
    int slot = AtuIdxSearch(f, &seg);
    (void)AtuFreqfromIdx(slot);
  }
  return 0;
}
