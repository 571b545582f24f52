// Match search: finds the L network setting with the lowest SWR from SWR readings
// alone, without knowing the values of the network's parts.
//
// What the network's shape tells us, whatever its parts are worth: on side B (the
// inductor towards the transmitter, the capacitor across the antenna) a high load
// resistance is matched with a small C and a broad range of L; on side A (the
// capacitor across the transmitter) a low one is matched with a narrow range of L
// over a broad range of C. Both settings are binary-weighted banks, so what matters
// is the ratio between settings, not their difference.
//
//  1. The setting in force is measured first: after a frequency change it is the
//     stored tune nearest to the frequency. Stored tunes of neighbouring slots come
//     next. A start that is already fair (SWR below 3) is refined at once.
//  2. A coarse scan on both sides, of settings shaped after the two kinds of match
//     above; a fair point of the scan (SWR below 8) is refined before the scan
//     goes on. Where the scan sees nothing, a line along L on side A without a
//     capacitor looks for the series resonance of the coils with the load: a short
//     whip's match is too narrow for any scan, but the SWR falls towards that
//     resonance from far away, and the match lies next to it.
//  3. A local search from the best points of the scan (at most three starts, each
//     in another part of the scan): a walk along one setting (C on side B, L on
//     side A), in steps that double while they gain and halve when they do not, in
//     which each point is worth the lowest SWR along the other setting there. That
//     line minimum is found by parabolas: along it only the network's reactance
//     changes, and 1 / (1 - |reflection|^2) grows with its square. Each new line
//     starts where the line minima found so far say the valley crosses it (the two
//     settings follow a power law along the valley), and the walk starts with the
//     smallest steps, since the match is narrow across the valley. A line is closed
//     in until the neighbours of its minimum are measured or its parabola promises
//     next to nothing more; a local search whose first line stays hopeless ends there.
//     Far from a match, readings that differ by less than their spread do not end
//     the bracket of a line: on the low bands a line can fall slowly for a long way.
//  4. The search stops as soon as it measures 1.10 or less, when a local search
//     ends at 1.5 or less, when no scan point is below 30, or when the
//     measurement budget is spent (119 at most, whatever the caller allows). The
//     state machine then restores the best setting measured, unless its reading
//     beats the start's by less than the readings' spread (MatchBeatsStart): then
//     the start stays, so the tune never ends worse than it started.
//
// The planner is replayed from the start for every new measurement: it keeps no
// state of its own, so what it asks for depends only on what was measured, and a
// setting measured once is never measured again.
#include "tuner/match_search.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace {

constexpr int kMax = 511;
constexpr float kFair = 3.0f;        // a start worth refining before any scan
constexpr float kAcceptable = 1.5f;  // a local result that ends the multi-start
constexpr float kPromising = 8.0f;   // a scan point refined before the scan goes on
constexpr int kStarts = 3;           // local searches from scan points at most
constexpr float kHopeless = 30.0f;   // no local search starts from a scan point above this
// First steps of the local search, as fractions of (setting + 6): along the inner
// axis from the start, along the inner axis of each further line, and along the
// outer axis. The outer one is small because the match is narrow across the valley.
constexpr float kInnerFirst = 0.25f;
// A line whose parabola promises less than this in 1 / (1 - |reflection|^2) (an SWR
// of 1.48 against 1.475) is closed in no further; with noisy readings a larger margin
// gives up on lines that still had a match to give.
constexpr double kFlat = 0.001;
// Measurements a search takes at most, whatever the caller allows: with the best
// measured once more at the end, a tune stays within 120 steps.
constexpr int kMaxMeasured = 119;
constexpr float kInnerNext = 0.0625f;
// A reading at or above this says the SWR is beyond what the detectors tell apart.
constexpr float kClipped = 99.0f;
constexpr float kOuterFirst = 0.0625f;

uint32_t Key(const MatchPoint& p) { return static_cast<uint32_t>(p.side) << 20 | p.C << 10 | p.L; }

MatchPoint Clamp(MatchPoint p) {
  p.C = std::clamp(p.C, 0, kMax);
  p.L = std::clamp(p.L, 0, kMax);
  if (p.side != 1 && p.side != 2) p.side = 1;
  return p;
}

int Budget(const MatchInput& in) { return std::min(in.budget, kMaxMeasured); }

struct Run {
  explicit Run(const MatchInput& input) : in(input) {
    for (const auto& s : in.measured) {
      seen.emplace(Key(Clamp(s.p)), s.swr);
      if (s.swr < best.swr) best = s;
    }
  }
  const MatchInput& in;
  std::unordered_map<uint32_t, float> seen;
  MatchSample best;
  bool need = false;
  MatchPoint want;

  // True with the SWR when the setting was measured; otherwise it becomes the
  // setting wanted next and the plan stops here.
  bool Get(MatchPoint p, float& v) {
    p = Clamp(p);
    auto it = seen.find(Key(p));
    if (it != seen.end()) {
      v = it->second;
      return true;
    }
    need = true;
    want = p;
    return false;
  }
  bool Over() const { return best.swr <= kMatchGood || static_cast<int>(seen.size()) >= Budget(in); }
};

#define MEASURE(run, p, v)        \
  do {                            \
    if (!(run).Get((p), (v))) return false; \
  } while (0)

// A step of a fraction f of the setting; settings near 0 still move.
int Step(int x, float f) { return std::max(1, static_cast<int>(std::lround((x + 6) * f))); }

// One axis of a setting: side B keeps C and walks L (for a fixed C the SWR falls
// and rises once along L), side A the other way round.
int& Inner(MatchPoint& p) { return p.side == 1 ? p.L : p.C; }
int& Outer(MatchPoint& p) { return p.side == 1 ? p.C : p.L; }

// 1 / (1 - |reflection|^2) of an SWR: along the inner axis only the reactance (or
// susceptance) of the network changes, in proportion to the setting, and this
// grows with its square, so three readings give a parabola whose vertex is the
// setting that cancels it.
double Q(double s) { return (s + 1) * (s + 1) / (4 * s); }

// |reflection| of an SWR.
double Rho(double s) { return s <= 1 ? 0.0 : (s - 1) / (s + 1); }

// Two readings of a line far from a match that differ by less than kLevel in the
// reflection coefficient: the line may still fall slowly beyond them.
constexpr double kLevel = 0.03;
bool Flat(float low, float other) { return Rho(other) <= (1 + kLevel) * Rho(low); }

// The lowest SWR along the inner axis of p: the minimum is bracketed by steps that
// double, then closed in on by parabola vertices until its neighbours are measured.
// With alongL the line runs along L whatever the side.
bool LineMin(Run& r, MatchPoint p, int step, MatchSample* out, bool alongL = false) {
  p = Clamp(p);
  auto axis = [&](MatchPoint& q) -> int& { return alongL ? q.L : Inner(q); };
  auto at = [&](int x) {
    MatchPoint q = p;
    axis(q) = x;
    return q;
  };
  int b = axis(p);
  float fb;
  MEASURE(r, at(b), fb);
  step = std::max(1, step);
  // Bracket: a < b < c with b the lowest; an edge of the range stands in for a side.
  int a = b, c = b;
  float fa = fb, fc = fb;
  int dir = 0;
  {
    const int up = std::min(kMax, b + step);
    float v = fb;
    if (up != b) MEASURE(r, at(up), v);
    if (up != b && v < fb) {
      a = b, fa = fb, b = up, fb = v, dir = 1;
    } else {
      c = up, fc = v;
      const int down = std::max(0, b - step);
      float w = fb;
      if (down != b) MEASURE(r, at(down), w);
      if (down != b && w < fb) {
        c = b, fc = fb, b = down, fb = w, dir = -1;
      } else {
        a = down, fa = w;
      }
    }
  }
  // Far from a match the line can be nearly flat (a capacitor far too small for the
  // band), and noisy readings then hide a slow fall: a point that is not worse
  // beyond the readings' spread does not end the bracket, the steps go on past it.
  // The nearest such point bounds the bracket if nothing further on is lower.
  int far = b, near = -1;
  float ffar = fb, fnear = fb;
  while (dir != 0 && !r.Over()) {
    step = std::min(step * 2, 128);
    const int x = std::clamp(far + dir * step, 0, kMax);
    if (x == far) {
      (dir > 0 ? c : a) = near >= 0 ? near : b;
      (dir > 0 ? fc : fa) = near >= 0 ? fnear : fb;
      break;
    }
    float v;
    MEASURE(r, at(x), v);
    if (v < fb) {
      // The nearest point behind: the last one stepped past, or the old lowest.
      if (dir > 0) a = far, fa = ffar;
      else c = far, fc = ffar;
      b = x, fb = v, far = x, ffar = v, near = -1;
    } else if (fb > kAcceptable && Flat(fb, v)) {
      if (near < 0) near = x, fnear = v;
      far = x, ffar = v;
    } else {
      (dir > 0 ? c : a) = near >= 0 ? near : x;
      (dir > 0 ? fc : fa) = near >= 0 ? fnear : v;
      break;
    }
  }
  // Close in, until the neighbours are measured or the parabola promises too little
  // to be worth a measurement.
  while ((b - a > 1 || c - b > 1) && !r.Over()) {
    double xv;
    const double x1 = a, x2 = b, x3 = c, y1 = Q(fa), y2 = Q(fb), y3 = Q(fc);
    const double den = (x2 - x1) * (y2 - y3) - (x2 - x3) * (y2 - y1);
    if (a == b || c == b || std::fabs(den) < 1e-12) {
      xv = (b - a > c - b) ? (a + b) / 2.0 : (b + c) / 2.0;
    } else {
      xv = x2 - 0.5 * ((x2 - x1) * (x2 - x1) * (y2 - y3) - (x2 - x3) * (x2 - x3) * (y2 - y1)) / den;
      // The parabola's value at its vertex.
      const double k = ((y3 - y2) / (x3 - x2) - (y2 - y1) / (x2 - x1)) / (x3 - x1);
      const double yv = y2 - k * (xv - x2) * (xv - x2);
      if (k > 0 && y2 - yv < kFlat) break;
    }
    int x = static_cast<int>(std::lround(std::clamp(xv, a + 1.0, c - 1.0)));
    if (x == b) x = (c - b > b - a) ? b + 1 : b - 1;
    float v;
    MEASURE(r, at(x), v);
    if (v < fb) {
      if (x < b) c = b, fc = fb;
      else a = b, fa = fb;
      b = x, fb = v;
    } else {
      if (x < b) a = x, fa = v;
      else c = x, fc = v;
    }
  }
  *out = {at(b), fb};
  return true;
}

// Where the valley of the match crosses the line at outer setting o, from the line
// minima found so far: along the valley the two settings keep close to a power law
// (a straight line in the logarithms of setting + 6), so the two minima nearest to o
// predict it. Returns fallback with fewer than two minima.
int Predict(const std::vector<MatchSample>& lines, int o, int fallback) {
  if (lines.size() < 2) return fallback;
  std::vector<const MatchSample*> v;
  for (const auto& m : lines) v.push_back(&m);
  std::sort(v.begin(), v.end(), [&](const MatchSample* a, const MatchSample* b) {
    MatchPoint pa = a->p, pb = b->p;
    return std::abs(Outer(pa) - o) < std::abs(Outer(pb) - o);
  });
  MatchPoint a = v[0]->p, b = v[1]->p;
  if (Outer(a) == Outer(b)) return fallback;
  auto lg = [](int x) { return std::log(x + 6.0); };
  const double t = (lg(o) - lg(Outer(a))) / (lg(Outer(b)) - lg(Outer(a)));
  double y = lg(Inner(a)) + t * (lg(Inner(b)) - lg(Inner(a)));
  y = std::clamp(y, lg(Inner(a)) - std::log(2.0), lg(Inner(a)) + std::log(2.0));
  return std::clamp(static_cast<int>(std::lround(std::exp(y) - 6.0)), 0, kMax);
}

// Local search from p: a walk along the outer axis in which each point is worth the
// line minimum of the inner axis there, so the search follows the valley of the
// match instead of crossing it.
bool Local(Run& r, MatchPoint p, MatchSample* out) {
  p = Clamp(p);
  MatchSample cur;
  if (!LineMin(r, p, Step(Inner(p), kInnerFirst), &cur)) return false;
  // Nothing along the first line comes near: the match is not here.
  if (cur.swr >= kHopeless) {
    *out = cur;
    return true;
  }
  // Line minima already found, by outer setting: the walk comes back to them.
  std::vector<MatchSample> lines = {cur};
  int step = Step(Outer(cur.p), kOuterFirst);
  int dir = 1;
  while (step >= 1 && !r.Over()) {
    bool moved = false;
    for (int k = 0; k < 2 && !moved; ++k) {
      const int d = k == 0 ? dir : -dir;
      MatchPoint q = cur.p;
      Outer(q) = std::clamp(Outer(q) + d * step, 0, kMax);
      if (q == cur.p) continue;
      MatchSample s;
      auto known = std::find_if(lines.begin(), lines.end(),
                                [&](MatchSample& m) { return Outer(m.p) == Outer(q); });
      if (known != lines.end()) {
        s = *known;
      } else {
        Inner(q) = Predict(lines, Outer(q), Inner(q));
        if (!LineMin(r, q, std::max(1, Step(Inner(q), kInnerNext)), &s)) return false;
        lines.push_back(s);
      }
      if (s.swr < cur.swr) {
        cur = s;
        dir = d;
        moved = true;
      }
    }
    // Near a match the walk only closes in; far from it, it may stride out.
    if (moved && cur.swr > kAcceptable)
      step = std::min(step * 2, std::max(1, Step(Outer(cur.p), 0.5f)));
    else if (!moved)
      step /= 2;
  }
  *out = cur;
  return true;
}

// The scan. First the settings that, on a training set of antennas (seed 2026 of
// the tuning benchmark, nominal network and parts off by 10 %), most often lie near
// a match, each adding the most cases the ones before missed; then side A settings
// without a capacitor, spread evenly in the logarithm of L, for low loads the first
// ones miss and for the series-resonance line.
const std::vector<MatchPoint>& ScanPoints() {
  static const std::vector<MatchPoint> pts = [] {
    std::vector<MatchPoint> v = {{1, 4, 15},  {1, 0, 75},   {1, 8, 90},  {1, 6, 35},  {2, 0, 400}, {1, 0, 110},
                                 {1, 8, 160}, {1, 2, 10},   {1, 0, 50},  {1, 0, 190}, {1, 18, 160}, {1, 27, 260},
                                 {1, 2, 50},  {1, 1, 190},  {1, 12, 20}, {2, 0, 4},   {1, 0, 35},  {1, 0, 62},
                                 {1, 0, 490}, {1, 3, 490},  {2, 0, 185}};
    auto add = [&](MatchPoint p) {
      if (std::find(v.begin(), v.end(), p) == v.end()) v.push_back(p);
    };
    for (int l : {16, 50, 105, 185, 310, 490}) add({2, 0, l});
    return v;
  }();
  return pts;
}

// A local search that ends against the edge C = 0 of side B wants less than no
// capacitor across the antenna: the match is on side A, where the capacitor sits on
// the transmitter's end. The search goes on there from the same inductor.
bool Refine(Run& r, MatchPoint p, MatchSample* out) {
  if (!Local(r, p, out)) return false;
  if (out->swr <= kAcceptable || r.Over() || out->p.side != 1 || out->p.C != 0) return true;
  MatchSample other;
  float there;
  MEASURE(r, (MatchPoint{2, 0, out->p.L}), there);
  if (there >= kHopeless) return true;
  if (!Local(r, {2, 0, out->p.L}, &other)) return false;
  if (other.swr < out->swr) *out = other;
  return true;
}

bool Near(const MatchPoint& a, const MatchPoint& b) {
  if (a.side != b.side) return false;
  auto close = [](int x, int y) { return std::abs(x - y) <= std::max(2, (std::min(x, y) + 6) / 2); };
  return close(a.C, b.C) && close(a.L, b.L);
}

bool Plan(Run& r) {
  const MatchPoint start = Clamp(r.in.measured.empty() ? MatchPoint{} : r.in.measured[0].p);
  MatchSample first{start, 0};
  MEASURE(r, start, first.swr);
  // Stored tunes near the frequency.
  for (const auto& h : r.in.hints) {
    float v;
    MEASURE(r, h, v);
    if (v < first.swr) first = {Clamp(h), v};
  }
  if (r.Over()) return true;
  std::vector<MatchPoint> done;
  if (first.swr < kFair) {
    MatchSample out;
    done.push_back(first.p);
    if (!Refine(r, first.p, &out)) return false;
    if (r.Over() || out.swr <= kAcceptable) return true;
  }
  // Coarse scan; a fair point is refined at once, before the rest of the scan.
  const auto& pts = ScanPoints();
  std::vector<MatchSample> scanned;
  auto tried = [&](const MatchPoint& p) {
    for (const auto& d : done)
      if (Near(d, p)) return true;
    return false;
  };
  for (const auto& p : pts) {
    float v;
    MEASURE(r, p, v);
    scanned.push_back({p, v});
    if (v < kPromising && !tried(p)) {
      done.push_back(p);
      MatchSample out;
      if (!Refine(r, p, &out)) return false;
      if (r.Over() || out.swr <= kAcceptable) return true;
    }
  }
  // Nothing in the scan came near. A load of large reactance and low resistance (a
  // short whip, a short vertical) has a match too narrow for the scan to see, but
  // on side A with no capacitor the coils alone are in series with it, and along L
  // the SWR falls towards their series resonance from far away: the line finds it,
  // and the match is next to it.
  {
    MatchSample res{{2, 0, 0}, 100.0f};
    for (const auto& s : scanned)
      if (s.p.side == 2 && s.p.C == 0 && s.swr < res.swr) res = s;
    if (res.swr < kClipped && !r.Over()) {
      MatchSample line;
      if (!LineMin(r, res.p, Step(res.p.L, kInnerFirst), &line, true)) return false;
      if (line.swr < kHopeless && !tried(line.p)) {
        done.push_back(line.p);
        MatchSample out;
        if (!Refine(r, line.p, &out)) return false;
        if (r.Over() || out.swr <= kAcceptable) return true;
      }
    }
  }
  std::stable_sort(scanned.begin(), scanned.end(),
                   [](const MatchSample& a, const MatchSample& b) { return a.swr < b.swr; });
  int starts = 0;
  for (const auto& s : scanned) {
    if (starts >= kStarts || r.Over() || s.swr > kHopeless) break;
    if (tried(s.p)) continue;
    ++starts;
    done.push_back(s.p);
    MatchSample out;
    if (!Refine(r, s.p, &out)) return false;
    if (out.swr <= kAcceptable) break;
  }
  return true;
}

}  // namespace

bool MatchBeatsStart(float startSwr, float swr) { return Rho(swr) < kMatchReadingSpread * Rho(startSwr); }

bool MatchNext(const MatchInput& in, MatchPoint* next) {
  Run r(in);
  if (r.Over() && !in.measured.empty()) return false;
  Plan(r);
  if (!r.need) return false;
  if (static_cast<int>(r.seen.size()) >= Budget(in)) return false;
  *next = r.want;
  return true;
}
