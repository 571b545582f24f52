#pragma once
// Folds repeated trace lines. A whole line, or a cycle of up to four whole lines, that
// comes again unchanged is written once and then counted; the count is written when
// something else comes, and every ten seconds while the repetition lasts, so an error
// polled on every status reply costs the terminal a line, not sixty a second. A cycle
// broken part-way writes its folded lines as they were: nothing but exact repetitions
// is ever left out.
#include <cstdint>
#include <deque>
#include <string>

namespace platform {

class TraceRepeats {
 public:
  static constexpr int kMaxCycle = 4;
  static constexpr int64_t kReportMs = 10000;

  // What to write for this trace text, given at nowMs (monotonic): the text, after
  // the count of what was folded before it, or nothing while it is folded.
  std::string Pass(const std::string& text, int64_t nowMs);

 private:
  std::string CountLine();
  void Remember(const std::string& line);

  std::deque<std::string> recent_;  // the last whole lines written, newest last
  bool atLineStart_ = true;
  int cycle_ = 0;          // > 0 while folding: the cycle is the last cycle_ lines of recent_
  int next_ = 0;           // position in the cycle of the next expected line
  uint64_t cycles_ = 0;    // whole cycles folded since the last count
  int64_t lastReportMs_ = 0;
};

}  // namespace platform
