#pragma once
// System log at its two priorities (error 3, informational 6) under the process
// name, and the trace lines on standard error. Tests can switch on an in-memory
// capture and read back what was logged and traced.
#include <cstdarg>
#include <string>
#include <vector>

namespace platform {

enum class LogKind { Error = 3, Info = 6, Trace = -1 };

struct LogLine {
  LogKind kind;
  std::string text;
};

void OpenSystemLog(const char* ident);

// printf into a std::string of any length.
std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

void LogError(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void LogInfo(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Trace text goes to stderr as given (the caller writes its own line ends).
void Trace(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Forward to syslog (on by default) and stderr (trace, on by default).
void SetSyslogEnabled(bool on);
void SetTraceEnabled(bool on);

// In-memory capture, bounded: the oldest lines are dropped past the limit.
void StartCapture(size_t maxLines = 50000);
void StopCapture();
void ClearCapture();
std::vector<LogLine> CapturedLines();
// True when some captured line of that kind contains the text.
bool Captured(LogKind kind, const std::string& needle);
// Count of captured lines of that kind containing the text.
size_t CapturedCount(LogKind kind, const std::string& needle);

}  // namespace platform
