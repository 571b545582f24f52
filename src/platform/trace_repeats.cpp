#include "platform/trace_repeats.h"

#include <cstdio>

namespace platform {

std::string TraceRepeats::CountLine() {
  char b[96];
  const auto n = static_cast<unsigned long long>(cycles_);
  const char* times = n == 1 ? "time" : "times";
  if (cycle_ == 1)
    snprintf(b, sizeof b, "... repeated %llu %s\n", n, times);
  else
    snprintf(b, sizeof b, "... the last %d lines repeated %llu %s\n", cycle_, n, times);
  cycles_ = 0;
  return b;
}

void TraceRepeats::Remember(const std::string& line) {
  recent_.push_back(line);
  if (static_cast<int>(recent_.size()) > kMaxCycle) recent_.pop_front();
}

std::string TraceRepeats::Pass(const std::string& text, int64_t nowMs) {
  if (text.empty()) return {};
  const bool whole = atLineStart_ && text.back() == '\n';
  atLineStart_ = text.back() == '\n';
  const int n = static_cast<int>(recent_.size());

  if (cycle_ > 0) {
    const int first = n - cycle_;
    if (whole && text == recent_[first + next_]) {
      next_ = (next_ + 1) % cycle_;
      if (next_ == 0) ++cycles_;
      if (next_ == 0 && nowMs - lastReportMs_ >= kReportMs) {
        lastReportMs_ = nowMs;
        return CountLine();
      }
      return {};
    }
    // Something else: the count, the lines of an unfinished cycle as they came, then
    // this text.
    std::string out = cycles_ ? CountLine() : std::string();
    std::deque<std::string> part(recent_.begin() + first, recent_.begin() + first + next_);
    for (const auto& l : part) out += l;
    cycle_ = 0;
    recent_.clear();
    for (const auto& l : part) Remember(l);
    if (whole) Remember(text);
    return out + text;
  }

  if (!whole) {
    recent_.clear();  // a line written in pieces is never folded
    return text;
  }
  for (int c = 1; c <= n; ++c)
    if (recent_[n - c] == text) {
      // The line of c lines ago again: the last c lines may come round as a cycle.
      cycle_ = c;
      next_ = 1 % c;
      cycles_ = next_ == 0 ? 1 : 0;
      lastReportMs_ = nowMs;
      return {};
    }
  Remember(text);
  return text;
}

}  // namespace platform
