/*
 * Loads the settings tables from text files into Works: power calibration rows, three fan curves,
 * eight filter rows and the device name. It also answers lookups against them by the current
 * frequency and writes the filter table and the temperature log. Each parser reads a size-bounded
 * file, splits it with TableLines, skips comments and blank lines with IsData and reads fields
 * with FieldReader. The config and fan tables are built aside and moved into Works under
 * tablesMutex, so a reader sees either the old or the new table whole; the filter rows are written
 * in place under that lock. Storage writes hold LockStorage, remount read-write and return to
 * read-only; the Queue variants move the write onto the worker thread.
 */
#include "core/config_files.h"

#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "core/link_queue.h"
#include "core/storage.h"
#include "core/worker.h"
#include "core/works.h"
#include "platform/atomic_file.h"
#include "platform/log.h"
#include "platform/runner.h"

using namespace platform;

namespace {

// Passed to ReadFileBounded as the size limit for every table read here.
constexpr size_t kMaxFileBytes = 1 << 20;  // far above any real table
constexpr size_t kMaxConfigRows = 256;
constexpr size_t kMaxFanRows = 64;

// Splits a table file into its lines the way the tables are read: a line is cut
// at maxLen characters (the rest of an overlong line is dropped, not read as a
// line of its own), one line feed and then one carriage return are removed.
std::vector<std::string> TableLines(const std::string& text, size_t maxLen, const char* what) {
  std::vector<std::string> lines;
  size_t pos = 0;
  bool warned = false;
  // For example "a\r\nbb\n" gives "a" and "bb"; a final line feed adds no empty line because the
  // loop stops at the end of the text. The cut warning is logged at most once per call.
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    size_t end = nl == std::string::npos ? text.size() : nl;
    std::string line = text.substr(pos, std::min(end - pos, maxLen));
    if (end - pos > maxLen && !warned) {
      LogError("%s: line longer than %zu characters cut", what, maxLen);
      warned = true;
    }
    pos = nl == std::string::npos ? text.size() : nl + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
  }
  return lines;
}

// A line starting with ';' is a comment, which also lets SaveTabFiltri's header line be read back.
bool IsData(const std::string& line) {
  if (line.empty() || line[0] == ';') return false;
  // A blank line is no record: as a row of zeros it would cut the band ranges short.
  return line.find_first_not_of(" \t\r") != std::string::npos;
}

// Reads fields left to right; after the first bad field every field reads 0.
class FieldReader {
 public:
  // Keeps a pointer into s, so the string must outlive the reader.
  explicit FieldReader(const std::string& s) : p_(s.c_str()) {}
  uint32_t Unsigned() {
    if (bad_) return 0;
    Skip();
    // Signs are refused because strtoul would turn "-1" into 4294967295; base 0 also accepts 0x
    // hexadecimal and leading-zero octal.
    if (*p_ == '-' || *p_ == '+') return Fail<uint32_t>();
    errno = 0;
    char* end;
    unsigned long v = strtoul(p_, &end, 0);
    // The explicit 32-bit bound matters where unsigned long is 64 bits.
    if (end == p_ || errno == ERANGE || v > 0xFFFFFFFFul) return Fail<uint32_t>();
    p_ = end;
    return static_cast<uint32_t>(v);
  }
  int Int() {
    if (bad_) return 0;
    Skip();
    errno = 0;
    char* end;
    long v = strtol(p_, &end, 10);
    if (end == p_ || errno == ERANGE || v < INT32_MIN || v > INT32_MAX) return Fail<int>();
    p_ = end;
    return static_cast<int>(v);
  }
  float Float() {
    if (bad_) return 0;
    Skip();
    char* end;
    float v = strtof(p_, &end);
    if (end == p_ || !std::isfinite(v)) return Fail<float>();
    p_ = end;
    return v;
  }
  bool bad() const { return bad_; }

 private:
  template <class T>
  T Fail() {
    bad_ = true;
    return 0;
  }
  void Skip() {
    while (*p_ == ' ' || *p_ == '\t') ++p_;
  }
  const char* p_;
  bool bad_ = false;
};

// Calibration coefficient power / raw squared, in double: 100 W at raw 2000 gives 100 / 4,000,000
// = 2.5e-5.
float Coefficient(float p, float raw) {
  double d = static_cast<double>(raw) * raw;
  if (d == 0.0) return 0.0f;  // a zero raw reading would make the power infinite
  return static_cast<float>(p / d);
}

}  // namespace

// A row holds 24 fields in order: start, second, three power/raw pairs for forward, reflected and
// input, correction, four thresholds, five interleaved tune pairs and step. A row with a bad field
// is still kept, with zeros from that field on. The first pass only counts rows for the trace.
void ParseConfigText(Works& w, const std::string& text) {
  std::vector<ConfigRow> rows;
  int n = 0;
  for (const auto& line : TableLines(text, 255, "config.txt"))
    if (IsData(line)) ++n;
  Trace("N row Config File %d \n", n);
  for (const auto& line : TableLines(text, 255, "config.txt")) {
    if (!IsData(line)) continue;
    if (rows.size() >= kMaxConfigRows) {
      LogError("config.txt: more than %zu rows, the rest ignored", kMaxConfigRows);
      break;
    }
    FieldReader f(line);
    ConfigRow r;
    r.start = f.Unsigned();
    r.second = f.Unsigned();
    float p = f.Float(), raw = f.Float();
    r.kFwd = Coefficient(p, raw);
    p = f.Float(), raw = f.Float();
    r.kRefl = Coefficient(p, raw);
    p = f.Float(), raw = f.Float();
    r.kIn = Coefficient(p, raw);
    // The input pair's raw values are also kept as read, beside its coefficient.
    r.inRaw1 = p;
    r.inRaw2 = raw;
    r.kCorr = f.Float();
    r.thPwIn = f.Float();
    r.thCurrent = f.Float();
    r.thRefl = f.Float();
    r.thFwd = f.Float();
    for (int i = 0; i < 5; ++i) {
      r.tuneA[i] = f.Int();
      r.tuneB[i] = f.Int();
    }
    r.step = f.Int();
    if (f.bad()) LogError("config.txt: bad field in \"%.40s\", rest of the line read as 0", line.c_str());
    Trace("->%u,%u,%02.07f,%02.07f,%02.07f,%02.07f (%02.02f,%02.02f) Soglie: PWIN %02.01f, Corrente: %02.01f, "
          "REFL: %02.01f, FWD: %02.01f\n",
          r.start, r.second, r.kFwd, r.kRefl, r.kIn, r.kCorr, r.inRaw1, r.inRaw2, r.thPwIn, r.thCurrent,
          r.thRefl, r.thFwd);
    Trace("\ttunepar: %d %d, %d %d, %d %d, %d %d, %d %d, step:%d\n", r.tuneA[0], r.tuneB[0], r.tuneA[1],
          r.tuneB[1], r.tuneA[2], r.tuneB[2], r.tuneA[3], r.tuneB[3], r.tuneA[4], r.tuneB[4], r.step);
    rows.push_back(r);
  }
  // Swapped in whole under the lock; at most kMaxConfigRows rows get here.
  std::lock_guard l(w.tablesMutex);
  w.configRows = std::move(rows);
}

// Clearing first means a missing file leaves an empty table, so SearchKAll falls back to its
// built-in coefficients. Readers may see the empty table until the parse ends.
void ReadConfigFile(Works& w) {
  {
    std::lock_guard l(w.tablesMutex);
    w.configRows.clear();
  }
  std::string text;
  if (!ReadFileBounded(kConfigPath, text, kMaxFileBytes)) {
    Trace("Config File not FOUND!!");
    LogError("can't open %s", kConfigPath);
    return;
  }
  ParseConfigText(w, text);
}

PowerCoefficients SearchKAll(Works& w) {
  std::lock_guard l(w.tablesMutex);
  const auto& rows = w.configRows;
  // Built-in coefficients apply only while no row at all is loaded.
  if (rows.empty()) return {5.1565789e-6f, 3.3262754e-6f, 5.5078103e-6f, -0.007f};
  const uint32_t f = w.frequency;
  // With rows loaded but f outside every range, all four coefficients are 1. With starts 1800000,
  // 3500000 and 7000000, f = 3600000 uses row 1 and f = 7100000 gets 1.0.
  PowerCoefficients k{1.0f, 1.0f, 1.0f, 1.0f};
  // A later matching row replaces an earlier one; the last row only closes a range.
  for (size_t i = 0; i + 1 < rows.size(); ++i)
    if (rows[i].start <= f && f < rows[i + 1].start) k = {rows[i].kFwd, rows[i].kRefl, rows[i].kIn, rows[i].kCorr};
  return k;
}

// Returns the index of the first row whose range holds f, or -1; row and anyRows may be null.
// SearchKAll keeps the last match instead; the two agree while the starts ascend.
int FindConfigRow(Works& w, int64_t f, ConfigRow* row, bool* anyRows) {
  std::lock_guard l(w.tablesMutex);
  const auto& rows = w.configRows;
  if (anyRows) *anyRows = !rows.empty();
  for (size_t i = 0; i + 1 < rows.size(); ++i)
    if (rows[i].start <= f && f < rows[i + 1].start) {
      if (row) *row = rows[i];
      return static_cast<int>(i);
    }
  return -1;
}

// Each call locks and scans the table again; any type outside 0..3 gives 1.
float SearchK(Works& w, int type) {
  const PowerCoefficients k = SearchKAll(w);
  switch (type) {
    case 0: return k.fwd;
    case 1: return k.refl;
    case 2: return k.in;
    case 3: return k.corr;
    default: return 1.0f;
  }
}

namespace {
// Indexed by curve number 0..2.
const char* kVentolaPaths[3] = {"/opt/set/ventola.txt", "/opt/set/ventolaSSB.txt", "/opt/set/ventolaDIG.txt"};
}

void ParseVentolaText(Works& w, int curve, const std::string& text) {
  if (curve < 0 || curve > 2) return;
  int n = 0;
  auto lines = TableLines(text, 255, "fan curve");
  for (const auto& line : lines)
    if (IsData(line)) ++n;
  Trace("N %i row - Ventola File %i \n", n, curve);
  std::vector<FanRow> rows;
  for (const auto& line : lines) {
    if (!IsData(line)) continue;
    if (rows.size() >= kMaxFanRows) {
      LogError("fan curve %d: more than %zu rows, the rest ignored", curve, kMaxFanRows);
      break;
    }
    FieldReader f(line);
    FanRow r;
    r.temp = f.Float();
    float pc = f.Float();
    // A fan cannot run below 0 % or above 100 %.
    if (pc < 0 || pc > 100) {
      LogError("fan curve %d: percentage %.1f clamped to 0..100", curve, pc);
      pc = std::max(0.0f, std::min(pc, 100.0f));
    }
    r.percent = static_cast<int>(pc);
    Trace("->t:%.02f: %d \n", r.temp, r.percent);
    rows.push_back(r);
  }
  // A file with no data lines leaves this curve empty; the fallback in ReadVentolaFile applies
  // only when the file cannot be read.
  std::lock_guard l(w.tablesMutex);
  w.fanCurves[curve] = std::move(rows);
}

void ReadVentolaFile(Works& w, int curve) {
  if (curve < 0 || curve > 2) return;
  {
    std::lock_guard l(w.tablesMutex);
    w.fanCurves[curve].clear();
  }
  std::string text;
  if (ReadFileBounded(kVentolaPaths[curve], text, kMaxFileBytes)) {
    ParseVentolaText(w, curve, text);
    return;
  }
  Trace("Ventola File %i not FOUND!!\n", curve);
  LogError("can't open %s", kVentolaPaths[curve]);
  std::lock_guard l(w.tablesMutex);
  // Curves 1 and 2 copy whatever curve 0 holds at that moment, which is why main reads curve 0
  // first.
  if (curve == 0)
    w.fanCurves[0] = {{45.0f, 70}, {50.0f, 80}, {55.0f, 100}};
  else
    w.fanCurves[curve] = w.fanCurves[0];
  for (const auto& r : w.fanCurves[curve]) Trace("->FAN :%.02f: %d \n", r.temp, r.percent);
}

void ParseFilterText(Works& w, const std::string& text) {
  std::lock_guard l(w.tablesMutex);
  // Rows the file does not reach stay disabled but keep their old start and stop; rows beyond the
  // eighth are ignored without a log.
  for (auto& r : w.filters) r.enabled = 0;
  int row = 0;
  for (const auto& line : TableLines(text, 511, "filter.txt")) {
    if (!IsData(line)) continue;
    if (row >= 8) break;
    FieldReader f(line);
    FilterRow r;
    r.start = f.Unsigned();
    r.stop = f.Unsigned();
    r.enabled = f.Int();
    if (f.bad()) LogError("filter.txt: bad field in row %d, rest of the line read as 0", row + 1);
    w.filters[row] = r;
    Trace("Filter %i %" PRIu32 ",%" PRIu32 ",%x\n", row, r.start, r.stop, r.enabled);
    ++row;
  }
}

void LoadTabFiltri(Works& w) {
  std::string text;
  if (!ReadFileBounded(kFilterPath, text, kMaxFileBytes)) {
    std::lock_guard l(w.tablesMutex);
    // Without a file every row is disabled, so SetFilterFromfreq selects nothing.
    for (auto& r : w.filters) r.enabled = 0;
    Trace("Filter File not FOUND!!\n");
    return;
  }
  ParseFilterText(w, text);
}

void SaveTabFiltri(Works& w) {
  Trace("SaveTabFiltri \n");
  std::string out =
      ";Fstart(hz)\tFstop         enabled   : 1= abilitata, l'ordine delle righe corrisponde al filtro di "
      "attivazione   j23 ultimo by pass (0 ,54000000)  verso esterno\n";
  {
    std::lock_guard l(w.tablesMutex);
    char line[96];
    // All eight rows are written, disabled ones too; the text is built under the lock and saved
    // after releasing it.
    for (const auto& r : w.filters) {
      // Unsigned 32-bit as read: a long is 32 bits on the board.
      snprintf(line, sizeof line, "%" PRIu32 "\t\t%" PRIu32 "\t\t%i \n", r.start, r.stop, r.enabled);
      out += line;
    }
  }
  SaveSettingsFile(kFilterPath, out);
}

void SetFilterFromfreq(Works& w) {
  const uint32_t f = w.frequency;
  int chosen = -1;
  {
    std::lock_guard l(w.tablesMutex);
    // The first enabled row whose inclusive range holds f wins; only enabled == 1 counts.
    for (int i = 0; i < 8; ++i)
      if (w.filters[i].enabled == 1 && w.filters[i].start <= f && f <= w.filters[i].stop) {
        chosen = i;
        break;
      }
  }
  if (chosen < 0) return;
  // One bit per row: row 2 gives 0x04. With no match, or the same bit already set, nothing is
  // queued.
  uint8_t bit = static_cast<uint8_t>(1u << chosen);
  if (bit == w.filterByte) return;
  w.filterByte = bit;
  IncPNTIn_CMDLinear(ampcmd::Filter, w);
  Trace(">>>>>>>>>>>>>>> SET FILTER: %i!!\n", chosen + 1);
}

void EnDisFilter(Works& w, int value) {
  int row = w.filterRow;
  // Row from filterRow; anything outside 0..7 changes nothing.
  if (row < 0 || row > 7) return;
  {
    std::lock_guard l(w.tablesMutex);
    w.filters[row].enabled = value;
  }
  SetFilterFromfreq(w);
  SaveTabFiltri(w);
}

void LoadNamePAXION(Works& w) {
  std::string text;
  std::string name;
  if (ReadFileBounded(kNamePath, text, kMaxFileBytes)) {
    // Line by line; the last line stays, with its line feed.
    size_t pos = 0;
    while (pos < text.size()) {
      size_t nl = text.find('\n', pos);
      size_t end = nl == std::string::npos ? text.size() : nl + 1;
      // The name is the last line, up to 99 characters, with its line feed: "A\nB\n" gives "B\n".
      // A missing file gives an empty name.
      name = text.substr(pos, std::min<size_t>(end - pos, 99));
      pos = end;
    }
  }
  w.deviceName.set(name);
  Trace("************ NOME: %s\n", w.deviceName.get().c_str());
}

float CalvTensVadcAmp(Works& w, int raw) {
  double k = w.ampType == '1' ? 348.0 : 118.0;
  // Only the low byte is used: raw 255 gives 3.3 * 348 / 18, about 63.8, when ampType is '1' and
  // about 21.6 otherwise.
  return static_cast<float>((raw & 0xFF) * 3.3 * k / 255.0 / 18.0);
}

namespace {
constexpr const char* kTempLogHeader = ";TX,Temp1,Temp2,FDD,SWR\n";

std::string TempLogRecord(Works& w, int mode) {
  std::string rec;
  char buf[256];
  std::string clock = w.clockText.get();
  // The TX column is bit 0 of ampStatus2.
  snprintf(buf, sizeof buf, (w.ampStatus2 & 1) ? "%s , 1," : "%s , 0,", clock.c_str());
  rec += buf;
  snprintf(buf, sizeof buf, "%04.01f,%04.01f,%02.01fW,%03.02f,%04.01fV,%04.01fA", w.temp1.load(), w.temp2.load(),
           w.forwardPower.load(), w.swr.load(), static_cast<double>(CalvTensVadcAmp(w, w.tinyReplies[3])),
           CurrentAmps(w.currentRaw));
  rec += buf;
  // Mode 1 marks the record as written while protection is active.
  rec += mode == 1 ? " -> protezione attiva\n" : "\n";
  return rec;
}
}  // namespace

namespace {
// Replaces the whole log with the header and this one record. If the read-write remount fails,
// nothing is written and nothing is logged.
void WriteRestartedTempLog(const std::string& record) {
  auto writer = LockStorage();
  if (!RemountSetRw()) return;
  if (!WriteFileAtomic(kTempLogPath, kTempLogHeader + record)) LogError("can't open %s", kTempLogPath);
  RemountSetRo();
}

void WriteTempLog(int mode, const std::string& record) {
  auto writer = LockStorage();
  if (!RemountSetRw()) return;
  // Mode -1 deletes the log; any other mode appends, adding the header first when the file does
  // not exist yet.
  if (mode == -1) {
    std::string cmd = std::string("rm ") + kTempLogPath;
    RunCommand(cmd);
  } else {
    std::string rec;
    if (!FileExists(kTempLogPath)) rec = kTempLogHeader;
    rec += record;
    AppendFileSynced(kTempLogPath, rec);
  }
  RemountSetRo();
}
}  // namespace

// Both of these write synchronously on the caller's thread.
void RestartTempLog(Works& w) { WriteRestartedTempLog(TempLogRecord(w, 0)); }

void LogTempFunction(Works& w, int mode) { WriteTempLog(mode, mode == -1 ? std::string() : TempLogRecord(w, mode)); }

// The record is taken now, when the values it shows are current; only the save waits.
void QueueRestartTempLog(Works& w) {
  PostWorkerJob(WorkerJob::TempLog, [record = TempLogRecord(w, 0)] { WriteRestartedTempLog(record); });
}

void QueueLogTemp(Works& w, int mode) {
  // A deletion needs no record, so none is built for mode -1.
  std::string record = mode == -1 ? std::string() : TempLogRecord(w, mode);
  PostWorkerJob(WorkerJob::TempLog, [mode, record = std::move(record)] { WriteTempLog(mode, record); });
}
