#pragma once
// Date text of the main screen (the supply conversion CalvTensVadcAmp is in core/config_files.h).
#include <cstdint>
#include <ctime>

struct Works;

// Refreshes works.clockText once per second of wall time.
void ReadDataOra(Works& works);
// The local-time text "%Y-%m-%d %H:%M:%S" of t.
void FormatDataOra(time_t t, char* out, size_t outSize);
