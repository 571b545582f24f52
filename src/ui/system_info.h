#pragma once
// Date text and the supply-voltage conversion of the front-panel converter.
#include <cstdint>
#include <ctime>

struct Works;

// Refreshes works.clockText once per second of wall time.
void ReadDataOra(Works& works);
// The local-time text "%Y-%m-%d %H:%M:%S" of t.
void FormatDataOra(time_t t, char* out, size_t outSize);
// Volts from a raw converter reading: (r & 0xFF) x 3.3 x K / 255 / 18, K by model.
float CalvTensVadcAmp(Works& works, int raw);
