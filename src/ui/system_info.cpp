/*
 * Formats the main-screen clock, and runs the connection-check command and the update scripts
 * through platform::CaptureCommand, turning their text output into values kept in Works.
 * ParseConnectionCheck and ParseGetpackOutput take plain strings and touch no state.
 * ReadLANconnection and RunGetpack do the I/O and logging, then copy the parsed fields into works.
 * ReadDataOra shares one static last-second value among all callers, so only the first call in
 * each second rewrites the clock text.
 */
#include "ui/system_info.h"

#include <algorithm>
#include <climits>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/works.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/runner.h"

void FormatDataOra(time_t t, char* out, size_t n) {
  if (!out || n == 0) return;
  struct tm tmv;
  // If the conversion fails, or the text does not fit in n bytes, the buffer is left empty rather
  // than holding partial text.
  if (!localtime_r(&t, &tmv) || strftime(out, n, "%Y-%m-%d %H:%M:%S", &tmv) == 0) out[0] = '\0';
}

void ReadDataOra(Works& w) {
  static std::atomic<time_t> lastSecond{-1};
  time_t now = platform::WallTime();
  // exchange records and tests the second in one step, so when two calls land in the same second
  // only one of them formats the text.
  if (lastSecond.exchange(now, std::memory_order_relaxed) == now) return;
  char b[32];
  FormatDataOra(now, b, sizeof b);
  w.clockText.set(b);
}

namespace {

constexpr size_t kConnLine = 31;     // the check reads lines of at most 31 characters
constexpr size_t kScriptLine = 127;  // the update scripts, 127
constexpr size_t kMaxCommandOutput = 256 * 1024;

// Splits output into lines without their '\n', each cut to maxLen characters.
std::vector<std::string> Lines(const std::string& out, size_t maxLen) {
  std::vector<std::string> v;
  size_t pos = 0;
  while (pos < out.size()) {
    size_t nl = out.find('\n', pos);
    size_t end = nl == std::string::npos ? out.size() : nl;
    // A trailing newline adds no empty line, while "a\n\nb" gives three lines with an empty middle
    // one.
    v.push_back(out.substr(pos, std::min(end - pos, maxLen)));
    pos = nl == std::string::npos ? out.size() : nl + 1;
  }
  return v;
}

// The decimal number in columns [pos, pos + n) of s (leading blanks allowed, stops at
// the first other character); 0 when the columns hold none.
int Field(const std::string& s, size_t pos, size_t n) {
  int v = 0;
  size_t i = pos, end = std::min(s.size(), pos + n);
  while (i < end && s[i] == ' ') ++i;
  // For example, Field("  12x", 0, 5) skips the two blanks, reads 12 and stops at 'x'.
  for (; i < end && s[i] >= '0' && s[i] <= '9'; ++i) v = v * 10 + (s[i] - '0');
  return v;
}

bool Newer(int major, int minor, int thanMajor, int thanMinor) {
  return major > thanMajor || (major == thanMajor && minor > thanMinor);
}

int RunGetpack(Works& w, const char* script) {
  // The message is reset first to "0", the same text a ScriptVerdict starts with.
  w.updateMessage.set("0");
  std::string out;
  int st = platform::CaptureCommand(script, out, kMaxCommandOutput, platform::kLongCommandTimeoutMs);
  if (st == -1) {
    // Without the script there is no update: say so on the menu and carry on.
    platform::LogError("can't start %s", script);
    platform::Trace("can't start %s\n", script);
    w.updateMessage.set(platform::Format("can't start %s", script));
    return -1;
  }
  // The exit status st does not decide the verdict; only the output's lines do.
  ScriptVerdict v = ParseGetpackOutput(out);
  w.updateMessage.set(v.message);
  if (v.result == -1) platform::LogError("%s gave no verdict (exit %d)", script, st);
  return v.result;
}

}  // namespace

ConnectionCheck ParseConnectionCheck(const std::string& output, const char* swVersion, const std::string& fw) {
  ConnectionCheck c;
  std::vector<std::string> lines = Lines(output, kConnLine);
  if (lines.empty()) return c;
  const std::string& first = lines.front();
  std::string text = lines.back();
  for (size_t i = 0; i < text.size(); ++i)
    if (static_cast<unsigned char>(text[i]) < 0x20) {  // newline, tab, any control byte ends it
      text.resize(i);
      break;
    }
  c.text = text;
  // "No Conn" and every other "No ..." mean there is nothing to compare with.
  if (text.empty() || text.compare(0, 2, "No") == 0) return c;

  c.versionsCompared = true;
  int availMajor = Field(first, 0, 2);
  if (availMajor == 10) availMajor = 1;
  int availMinor = Field(first, 3, 3);
  // The required firmware version follows the available one after blanks. For example, first line
  // "01.005 002.010" gives available 1.5 and required firmware 2.10.
  size_t p = 6;
  while (p < first.size() && p < 31 && first[p] == ' ') ++p;
  c.fwRequiredMajor = Field(first, p, 3);
  c.fwRequiredMinor = Field(first, p + 4, 3);
  std::string sw = swVersion ? swVersion : "";
  int swMajor = Field(sw, 0, 2), swMinor = Field(sw, 3, 3);
  // The software version has a two-digit major at column 0 and a minor at column 3. The firmware
  // version has a three-digit major at column 0 and a minor at column 4.
  int fwMajor = Field(fw, 0, 3), fwMinor = Field(fw, 4, 3);
  // Firmware is compared only when newer software exists, so updateAvailable becomes 2 only when
  // both are newer.
  if (Newer(availMajor, availMinor, swMajor, swMinor)) {
    c.updateAvailable = 1;
    if (Newer(c.fwRequiredMajor, c.fwRequiredMinor, fwMajor, fwMinor)) c.updateAvailable = 2;
  }
  return c;
}

int ReadLANconnection(Works& w) {
  // These are reset before the command runs, so a failed start leaves no stale update flag and the
  // text reads "No Conn".
  w.updateAvailable = 0;
  w.lanText.set("No Conn");
  std::string out;
  int st = platform::CaptureCommand(kConnectionCommand, out, kMaxCommandOutput);
  if (st == -1) {
    platform::LogError("can't start %s", kConnectionCommand);
    return -1;
  }
  ConnectionCheck c = ParseConnectionCheck(out, w.swVersion, w.fwVersion.get());
  // When the output held nothing to compare, the required firmware version from an earlier check
  // is kept.
  if (c.versionsCompared) {
    w.fwRequiredMajor = c.fwRequiredMajor;
    w.fwRequiredMinor = c.fwRequiredMinor;
  }
  w.updateAvailable = c.updateAvailable;
  w.lanText.set(c.text);
  static const char* const kUpdate[3] = {"", ", newer software", ", newer software that needs newer firmware"};
  // The % 3 keeps the index inside kUpdate whatever byte updateAvailable holds.
  platform::Trace("connection check: %s%s (next in 2 minutes)\n", c.text.c_str(), kUpdate[c.updateAvailable % 3]);
  return 0;
}

ScriptVerdict ParseGetpackOutput(const std::string& output) {
  ScriptVerdict v;
  std::string previous;
  for (const std::string& line : Lines(output, kScriptLine)) {
    // The first ALLOK line ends the scan with 0, even after an earlier TARQE line. Among TARQE
    // lines before it, the last one sets the result and message.
    if (line.compare(0, 5, "ALLOK") == 0) {
      v.result = 0;
      break;
    }
    if (line.compare(0, 5, "TARQE") == 0) {
      v.message = previous;
      // A marker without its number is a failure all the same, never a success.
      v.result = -1;
      // The number is read from column 10 on, and strtol skips leading blanks: "TARQE ERR 42"
      // gives 42.
      if (line.size() > 10) {
        const char* p = line.c_str() + 10;
        char* end = nullptr;
        long n = strtol(p, &end, 10);
        if (end != p && n > INT_MIN && n < INT_MAX) v.result = static_cast<int>(n);
      }
    }
    previous = line;
  }
  return v;
}

int ReadSystemGetpack(Works& w) { return RunGetpack(w, kGetpackScript); }
int ReadSystemGetpack2(Works& w) { return RunGetpack(w, kGetpackScript2); }
