/*
 * Reads and writes the EXT IO record and the spectrum levels under works.serMut; each function
 * returns false when serMut is null.
 */
#include "core/ser_parameters.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "core/works.h"
#include "platform/clock.h"

static_assert(sizeof(Works::spectrumLevels) / sizeof(float) == kSpectrumLevels);

namespace {
constexpr int64_t kSpectrumFreshMs = 2000;
}

bool getParameters(SerParameters& dst, Works& w) {
  // The record is cleared first, so a false return still leaves an all-zero record.
  memset(&dst, 0, sizeof dst);
  if (!w.serMut || !w.serParams) return false;
  std::lock_guard l(*w.serMut);
  dst = *w.serParams;
  return w.serParamsValid;
}

bool StoreSpectrumLevels(Works& w, const float* levels, int count) {
  if (!w.serMut) return false;
  count = std::clamp(count, 0, kSpectrumLevels);
  std::lock_guard l(*w.serMut);
  std::copy(levels, levels + count, w.spectrumLevels);
  // The tail is zeroed so levels from an earlier, longer store do not remain.
  std::fill(w.spectrumLevels + count, w.spectrumLevels + kSpectrumLevels, 0.0f);
  // The stamp is at least 1, because 0 marks that no spectrum was ever stored.
  w.spectrumStoredMs = std::max<int64_t>(platform::NowMs(), 1);
  return true;
}

bool CopySpectrumLevels(Works& w, float* levels, int count) {
  if (!w.serMut) return false;
  count = std::clamp(count, 0, kSpectrumLevels);
  std::lock_guard l(*w.serMut);
  // Example: stored at 10000 ms and read at 12001 ms is 2001 ms old, so the call returns false and
  // levels is left untouched.
  if (w.spectrumStoredMs == 0 || platform::NowMs() - w.spectrumStoredMs > kSpectrumFreshMs) return false;
  std::copy(w.spectrumLevels, w.spectrumLevels + count, levels);
  return true;
}
