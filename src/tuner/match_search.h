#pragma once
// The planner of the match search (the fourth automatic-tune strategy). Pure: it
// sees only the settings measured so far and their SWR, and names the next setting
// to measure, or says that the search is over. The tuner state machine feeds it one
// measurement per status reply.
#include <cstdint>
#include <vector>

struct MatchPoint {
  int side = 1;  // 1 side B, 2 side A
  int C = 0, L = 0;
  bool operator==(const MatchPoint& o) const { return side == o.side && C == o.C && L == o.L; }
};

struct MatchSample {
  MatchPoint p;
  float swr = 100.0f;
};

struct MatchInput {
  std::vector<MatchSample> measured;  // in order; the first is the starting setting
  std::vector<MatchPoint> hints;      // stored tunes near the frequency, nearest first
  int budget = 150;                   // measurements the search may take in all
};

// Returns true and the next setting to measure, or false when the search is over
// (the caller then restores the best setting measured).
bool MatchNext(const MatchInput& in, MatchPoint* next);

// The planner's own stop: below this a local search ends at once.
inline constexpr float kMatchGood = 1.10f;

// True when a setting read at swr is better than the start read at startSwr beyond
// doubt: forward and reflected readings are each off by up to a few percent, so a
// reflection coefficient read within kMatchReadingSpread of the start's may be the
// worse one in truth, and the tune then keeps the start.
inline constexpr double kMatchReadingSpread = 0.9;
bool MatchBeatsStart(float startSwr, float swr);
