// Folding of repeated trace lines: what reaches the terminal for a sequence of texts.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/trace_repeats.h"

namespace {

using platform::TraceRepeats;

// Runs each text through one TraceRepeats in order, passing its millisecond time, and joins
// whatever each Pass returns, so the result is exactly what reaches the terminal. A new
// TraceRepeats for each call keeps state from carrying over between cases.
std::string Fold(const std::vector<std::pair<std::string, int64_t>>& texts) {
  TraceRepeats r;
  std::string out;
  for (const auto& [t, ms] : texts) out += r.Pass(t, ms);
  return out;
}

// Every line gets time 0, so the ten-second report never fires and only the folding itself is
// tested.
std::vector<std::pair<std::string, int64_t>> Lines(std::initializer_list<const char*> ls) {
  std::vector<std::pair<std::string, int64_t>> v;
  for (const char* l : ls) v.push_back({l, 0});
  return v;
}

TEST(TraceRepeats, FoldsOnlyExactRepetitions) {
  struct Case {
    const char* what;
    std::initializer_list<const char*> in;
    const char* out;
  };
  // In the broken-pair case, only the complete second round of "1\n2\n" is counted ("1 time"). The
  // lone "1\n" that started a third round is printed as it came, before "z\n". Cycles longer than
  // two lines, and text that does not end in a newline, are never folded.
  const Case cases[] = {
      {"one line over and over", {"a\n", "a\n", "a\n", "a\n", "a\n", "b\n"}, "a\n... repeated 4 times\nb\n"},
      {"a pair of lines", {"1\n", "2\n", "1\n", "2\n", "1\n", "2\n", "x\n"},
       "1\n2\n... the last 2 lines repeated 2 times\nx\n"},
      {"a pair broken after its first line", {"1\n", "2\n", "1\n", "2\n", "1\n", "z\n"},
       "1\n2\n... the last 2 lines repeated 1 time\n1\nz\n"},
      {"a cycle that never came round", {"a\n", "b\n", "c\n", "a\n", "b\n", "d\n"}, "a\nb\nc\na\nb\nd\n"},
      {"lines written in pieces", {"x", " y\n", "x", " y\n", "x", " y\n"}, "x y\nx y\nx y\n"},
      {"a line ending in a space starts no line", {"s\n ", "t\n", "s\n ", "t\n"}, "s\n t\ns\n t\n"},
      {"longer cycles are left alone", {"1\n", "2\n", "3\n", "4\n", "5\n", "1\n", "2\n"},
       "1\n2\n3\n4\n5\n1\n2\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(Fold(Lines(c.in)), c.out) << c.what;
}

// A repetition that lasts says so every ten seconds, not only when it ends.
TEST(TraceRepeats, CountsALongRepetitionEveryTenSeconds) {
  std::vector<std::pair<std::string, int64_t>> in;
  // 1251 copies arrive 20 ms apart from 0 to 25000 ms. The first is printed, and the reports add
  // up to 501 + 500 + 249 = 1250, the copies after it.
  for (int64_t ms = 0; ms <= 25000; ms += 20) in.push_back({"1 Add: j 0 , 1  e>1\n", ms});
  // A different line ends the repetition: the 249 copies not yet reported are flushed just before
  // it.
  in.push_back({"Del temp err: 1 (0 , 1)\n", 25010});
  EXPECT_EQ(Fold(in),
            "1 Add: j 0 , 1  e>1\n"
            "... repeated 501 times\n"
            "... repeated 500 times\n"
            "... repeated 249 times\n"
            "Del temp err: 1 (0 , 1)\n");
}

}  // namespace
