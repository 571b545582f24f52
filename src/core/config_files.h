#pragma once
// The small tables of /opt/set read at start-up: config.txt (power coefficients and
// protection thresholds per band), the three fan curves, filter.txt, name.txt, and
// the temperature log.
#include <cstdint>
#include <string>

struct Works;
struct ConfigRow;

void ReadConfigFile(Works& works);
// Parses config.txt text into the rows of works (the body of ReadConfigFile).
void ParseConfigText(Works& works, const std::string& text);
// 0 K_fwd, 1 K_refl, 2 K_in, 3 K_corr; other types 1.0.
float SearchK(Works& works, int type);
// All four coefficients for the frequency from one look-up.
struct PowerCoefficients {
  float fwd, refl, in, corr;
};
PowerCoefficients SearchKAll(Works& works);
// The first band configuration row whose range [start, next start) holds freqHz: its
// index, and a copy in *row; -1 when none. *anyRows tells whether config.txt gave rows.
int FindConfigRow(Works& works, int64_t freqHz, ConfigRow* row, bool* anyRows = nullptr);

void ReadVentolaFile(Works& works, int curve);
void ParseVentolaText(Works& works, int curve, const std::string& text);

void LoadTabFiltri(Works& works);
void ParseFilterText(Works& works, const std::string& text);
void SaveTabFiltri(Works& works);
void SetFilterFromfreq(Works& works);
void EnDisFilter(Works& works, int value);

void LoadNamePAXION(Works& works);

// mode -1 deletes the log, 0 appends a record, 1 a record marked as a protection event.
void LogTempFunction(Works& works, int mode);
// A new log for a new transmission: the old one replaced by the header and one record
// in one atomic write, inside one remount pair.
void RestartTempLog(Works& works);
// The same two, with the record taken now and the save left to the worker thread
// (for the link and timer threads, which must not wait for a remount).
void QueueLogTemp(Works& works, int mode);
void QueueRestartTempLog(Works& works);

// Amplifier supply volts from the front panel's raw converter reading.
float CalvTensVadcAmp(Works& works, int raw);
// Amplifier current in A from the status reply's current reading.
inline double CurrentAmps(int raw) { return raw / 4096.0 * 14.05; }

inline constexpr const char* kConfigPath = "/opt/set/config.txt";
inline constexpr const char* kFilterPath = "/opt/set/filter.txt";
inline constexpr const char* kNamePath = "/opt/set/name.txt";
inline constexpr const char* kTempLogPath = "/opt/set/LOGtemp.txt";
