/*
 * Sends error and info lines to the system log and trace lines to stderr, and can also keep every
 * line in a bounded in-memory capture. Each entry point formats its text through FormatV only when
 * some sink will read it, then hands the text to each sink that is on. Trace lines pass through
 * one shared TraceRepeats under g_repeatMu, so stderr may fold repetitions while Keep stores the
 * raw text. The switches are relaxed atomics read without a lock; the captured lines and their
 * limit are guarded by g_mu.
 */
#include "platform/log.h"

#include "platform/clock.h"
#include "platform/trace_repeats.h"

#include <syslog.h>
#include <unistd.h>

#include <cerrno>

#include <atomic>
#include <cstdio>
#include <deque>
#include <mutex>

namespace platform {

namespace {
std::atomic<bool> g_syslog{true};
std::atomic<bool> g_trace{true};
std::atomic<bool> g_capture{false};
std::mutex g_mu;  // guards the capture
std::deque<LogLine> g_lines;
size_t g_max = 50000;
std::mutex g_repeatMu;
TraceRepeats g_repeats;  // stderr only: the capture keeps every line

// Tries a 512-byte stack buffer first; when vsnprintf reports a longer result, for example 700, it
// allocates 701 bytes, formats again from ap and trims the terminator. The first pass uses a copy
// because vsnprintf consumes its va_list. An encoding error (n < 0) gives an empty string.
std::string FormatV(const char* fmt, va_list ap) {
  char small[512];
  va_list copy;
  va_copy(copy, ap);
  int n = vsnprintf(small, sizeof small, fmt, copy);
  va_end(copy);
  if (n < 0) return {};
  if (static_cast<size_t>(n) < sizeof small) return std::string(small, n);
  std::string big(static_cast<size_t>(n) + 1, '\0');
  vsnprintf(big.data(), big.size(), fmt, ap);
  big.resize(n);
  return big;
}

void Keep(LogKind kind, std::string text) {
  if (!g_capture.load(std::memory_order_relaxed)) return;
  std::lock_guard lock(g_mu);
  // Past the limit the oldest lines go first, so a limit of 1 keeps only the newest line.
  g_lines.push_back({kind, std::move(text)});
  while (g_lines.size() > g_max) g_lines.pop_front();
}

// One write() per line, no lock: lines from several threads never interleave inside a
// line, and a slow reader of stderr holds up only the thread whose line it is.
void WriteWhole(int fd, const std::string& text) {
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    const ssize_t n = write(fd, p, left);
    // An interrupted write is retried; any other error or a zero-byte write drops the rest of the
    // line.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    left -= static_cast<size_t>(n);
  }
}

void Sys(int prio, LogKind kind, const char* fmt, va_list ap) {
  // With the system log off and no capture, nobody reads the line: not formatted.
  if (!g_syslog.load(std::memory_order_relaxed) && !g_capture.load(std::memory_order_relaxed)) return;
  std::string text = FormatV(fmt, ap);
  // Passed through "%s" so a percent sign in the text is not read as a format.
  if (g_syslog.load(std::memory_order_relaxed)) syslog(prio, "%s", text.c_str());
  Keep(kind, std::move(text));
}
}  // namespace

std::string Format(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string s = FormatV(fmt, ap);
  va_end(ap);
  return s;
}

void OpenSystemLog(const char* ident) { openlog(ident, LOG_PID, LOG_USER); }

void LogError(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  Sys(LOG_ERR, LogKind::Error, fmt, ap);
  va_end(ap);
}

void LogInfo(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  Sys(LOG_INFO, LogKind::Info, fmt, ap);
  va_end(ap);
}

void Trace(const char* fmt, ...) {
  if (!g_trace.load(std::memory_order_relaxed) && !g_capture.load(std::memory_order_relaxed)) return;
  va_list ap;
  va_start(ap, fmt);
  std::string text = FormatV(fmt, ap);
  va_end(ap);
  if (g_trace.load(std::memory_order_relaxed)) {
    std::string out;
    {
      std::lock_guard lock(g_repeatMu);  // held for the comparison only, never the write
      out = g_repeats.Pass(text, NowMs());
    }
    // Empty output means the line is being folded as a repetition.
    if (!out.empty()) WriteWhole(STDERR_FILENO, out);
  }
  Keep(LogKind::Trace, std::move(text));
}

void SetSyslogEnabled(bool on) { g_syslog = on; }
void SetTraceEnabled(bool on) { g_trace = on; }

void StartCapture(size_t maxLines) {
  std::lock_guard lock(g_mu);
  // A limit of 0 would empty the capture on every line, so it becomes 1.
  g_max = maxLines ? maxLines : 1;
  g_lines.clear();
  g_capture = true;
}

// Lines already captured stay readable until ClearCapture or the next StartCapture.
void StopCapture() { g_capture = false; }

void ClearCapture() {
  std::lock_guard lock(g_mu);
  g_lines.clear();
}

std::vector<LogLine> CapturedLines() {
  std::lock_guard lock(g_mu);
  return {g_lines.begin(), g_lines.end()};
}

size_t CapturedCount(LogKind kind, const std::string& needle) {
  std::lock_guard lock(g_mu);
  size_t n = 0;
  for (const auto& l : g_lines)
    if (l.kind == kind && l.text.find(needle) != std::string::npos) ++n;
  return n;
}

bool Captured(LogKind kind, const std::string& needle) { return CapturedCount(kind, needle) > 0; }

}  // namespace platform
