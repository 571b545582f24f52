// Runs the controller's real tuning code (StartAutotune + TuneTask, one step per
// simulated status reply) against the RF model of the tuner and a seeded set of
// antennas on every band, and prints per strategy: success at SWR <= 1.5 and <= 2.0
// counted against the cases the network can reach, median and worst number of
// measured steps and the link time they take, the final SWR against the best SWR the
// network can reach (exhaustive search over C, L and side), and the cases that ended
// in an error.
//
//   tune_search_bench [--seed N] [--per-kind K] [--target SWR] [--condition C]
//                     [--rate X] [--cases] [--only CASE] [--load SPEC --freq HZ]
//                     [--model 1|2] [--swapped] [--strategy NAME]
//   tune_search_bench --table      all strategies, both tuner models, all conditions,
//                                  seed 2026 and the held-out seed 9091
//
// Two tuner models: 1 is the network of tuner_model.h (ideal binary steps, lossless
// capacitors), 2 the relay board of relay_network.h (its own part values, coil
// self-capacitance, relay leads and contacts, lower coil Q). --swapped wires model 2's
// capacitor to the other end for each side.
//
// --load takes one load in the emulated amplifier's syntax ("vertical 4.2 11",
// "endfed 27 14", "dipole 20.1", "dummy 50", "fixed R X") at --freq (default
// 14.07 MHz) in place of the seeded set.
//
// Conditions: "nominal" (the controller's network is the model), "tolerance" (every
// relay's part off by up to 10 %, another stray capacitance and coil Q, per case),
// with model 2 each part off by up to 8 % and its strays drawn per case), "noise"
// (forward and reflected readings each off by up to 5 % per measurement,
// then rounded to the detectors' converter counts as the amplifier reports them).
// The link time is two exchanges per measured step (the tune word and the status
// poll) at --rate exchanges per second, by default the rate bench_amp_link measures
// with the specified pauses.
//
// The candidate search takes its five (L, C) pairs per band from a calibration a
// maker would do: the network's best setting for resistive loads of 12.5, 25, 100,
// 400 and 1600 ohm at the band centre; step 8 as in the sample band configuration.
//
// Besides the seeded antennas of every kind on every band, each set holds electrically
// short loads (verticals and inverted L's for 160 and 80 m, mobile whips), tuned on
// the bands where they are shorter than a quarter wave. "worse" counts the tunes that
// end above the SWR they started from.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/setup.h"
#include "core/works.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/runner.h"
#include "support/tune_driver.h"
#include "tuner/autotune.h"
#include "tuner/tune_word.h"
#include "tuner/tuner_hooks.h"
#include "relay_network.h"
#include "tuner_model.h"

namespace {

struct Band {
  const char* name;
  double lo, hi;
};
const Band kBands[] = {
    {"160m", 1.8e6, 2.0e6},   {"80m", 3.5e6, 4.0e6},     {"60m", 5.3305e6, 5.45e6}, {"40m", 7.0e6, 7.3e6},
    {"30m", 10.1e6, 10.15e6}, {"20m", 14.0e6, 14.35e6},  {"17m", 18.068e6, 18.168e6}, {"15m", 21.0e6, 21.45e6},
    {"12m", 24.89e6, 24.99e6}, {"10m", 28.0e6, 29.7e6},  {"6m", 50.0e6, 54.0e6},
};

struct Strategy {
  const char* name;
  char tipo;
  bool fineAfter;
};

enum class Condition { Nominal, Tolerance, Noise };
const char* ConditionName(Condition c) {
  return c == Condition::Nominal ? "nominal" : c == Condition::Tolerance ? "tolerance" : "noise";
}

struct Result {
  double finalSwr, startSwr, bestSwr;
  int steps;
  bool error;
};

// The emulated amplifier's detector coefficients (watts per converter count squared);
// the controller is taken as calibrated to them.
constexpr double kFwdK = 5.1565789e-6, kReflK = 3.3262754e-6;

// The SWR the controller computes from forward and reflected readings that are each
// off by up to 5 %, rounded to whole converter counts as the amplifier sends them.
double NoisySwr(double swr, double fwdW, std::mt19937& rng) {
  std::uniform_real_distribution<double> u(-0.05, 0.05);
  const double g = swr >= 100 ? 1.0 : (swr - 1) / (swr + 1);
  const double fwd = fwdW * (1 + u(rng)), refl = fwdW * g * g * (1 + u(rng));
  auto counts = [](double w, double k) { return std::min(9999.0, std::round(std::sqrt(std::max(0.0, w) / k))); };
  const double f = kFwdK * counts(fwd, kFwdK) * counts(fwd, kFwdK);
  const double r = kReflK * counts(refl, kReflK) * counts(refl, kReflK);
  if (f <= 0.3) return r > 0.5 ? 100 : 0;
  if (f < r) return 100;
  const double rho = std::sqrt(r / f);
  return rho >= 1 ? 100 : std::min(100.0, (1 + rho) / (1 - rho));
}

// One tuner: model 1 with its network, or model 2 with its parts.
struct Tuner {
  int model = 1;
  tunermodel::Network net;
  relaynet::Parts parts = relaynet::Labelled();
  double Swr(const tunermodel::Load& load, double f, int C, int L, int side) const {
    if (model == 1) return tunermodel::Swr(load, f, C, L, side, net);
    return relaynet::Swr(parts, tunermodel::LoadImpedance(load, f), f, C, L, side);
  }
  tunermodel::Best Best(const tunermodel::Load& load, double f) const {
    if (model == 1) return tunermodel::BestSwr(load, f, net);
    const relaynet::Match m = relaynet::Best(parts, tunermodel::LoadImpedance(load, f), f);
    return {m.swr, m.C, m.L, m.side};
  }
};

double WordSwr(const tunermodel::Load& load, double f, uint32_t word, const Tuner& t) {
  int mode = DecodeModoFromTuneval(word);
  return t.Swr(load, f, DecodeCapacitaFromTuneval(word), DecodeInduttanzaFromTuneval(word),
               mode == 1 || mode == 2 ? mode : 3);
}

int g_errors = 0;

void ConfigureCandidates(Works& w, const Tuner& t) {
  w.configRows.clear();
  const double rs[5] = {12.5, 25, 100, 400, 1600};
  for (const Band& b : kBands) {
    ConfigRow row;
    row.start = static_cast<uint32_t>(b.lo);
    for (int k = 0; k < 5; ++k) {
      tunermodel::Load r;
      r.resistanceOhm = rs[k];
      auto best = t.Best(r, (b.lo + b.hi) / 2);
      row.tuneA[k] = best.L;
      row.tuneB[k] = best.C;
    }
    row.step = 8;
    w.configRows.push_back(row);
  }
  ConfigRow end;
  end.start = 54000001;
  w.configRows.push_back(end);
}

struct Case {
  const tunermodel::Load* load;
  const Band* band;
  double f, best;
  Tuner tuner;
  uint32_t noiseSeed;
};

Result RunOne(Works& w, const Strategy& s, const Case& c, Condition cond) {
  TuneDriver d(w);
  std::mt19937 rng(c.noiseSeed);
  d.swrOf = [&](uint32_t word) {
    const double swr = WordSwr(*c.load, c.f, word, c.tuner);
    return cond == Condition::Noise ? NoisySwr(swr, d.forwardW, rng) : swr;
  };
  // Every case starts on a band with nothing stored.
  for (auto& table : w.tuneMemory)
    for (auto& e : table) e = TuneMemEntry{};
  w.frequency = static_cast<uint32_t>(c.f);
  w.tuneValue = kSideBBit;  // cleared word, as on a band with nothing stored
  d.wordOnAir = w.tuneValue;
  ReadTnePar(w);
  w.atuBypassed = 0;
  g_errors = 0;
  w.setup->set(setuppos::AutoTuneTipo, s.tipo);
  w.fineTuneRequested = 0;
  StartAutotune(w);
  d.RunTune();
  int steps = TuneMeasuredSteps();
  if (s.fineAfter) {
    w.fineTuneRequested = 1;
    StartAutotune(w);
    d.RunTune();
    steps += TuneMeasuredSteps();
  }
  return {WordSwr(*c.load, c.f, d.wordOnAir, c.tuner), WordSwr(*c.load, c.f, kSideBBit, c.tuner), c.best, steps,
          g_errors > 0};
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

const Strategy kStrategies[] = {
    {"standard", '0', false}, {"candidate", '1', false}, {"standard+fine", '0', true}, {"match", kTipoMatch, false}};

struct Options {
  int perKind = 4;
  double rate = 0;
  bool listCases = false;
  int only = -1;  // one case (index in the --cases order), with the tuner's trace
  std::string load;  // one load of the emulator's syntax instead of the seeded set
  double freq = 14070000;
  bool swapped = false;  // model 2 wired the other way round
  std::string strategy;  // one strategy by name instead of all
};

// One seed under one condition: the cases, then a line per strategy.
void RunTable(Works& w, int model, uint32_t seed, Condition cond, const Options& o) {
  auto loads = tunermodel::MakeLoadSet(seed, o.perKind);
  size_t ordinary = loads.size();
  for (const auto& l : tunermodel::MakeShortLoadSet(seed, o.perKind)) loads.push_back(l);
  std::vector<Case> cases;
  uint32_t k = 0;
  if (!o.load.empty()) {
    tunermodel::Load one;
    if (!tunermodel::ParseLoad(o.load, one)) {
      fprintf(stderr, "bad load: %s\n", o.load.c_str());
      return;
    }
    loads = {one};
    ordinary = 1;
  }
  Tuner nominal;
  nominal.model = model;
  nominal.parts.swappedSides = o.swapped;
  ConfigureCandidates(w, nominal);
  for (size_t i = 0; i < loads.size(); ++i)
    for (const Band& b : kBands) {
      const auto& l = loads[i];
      const bool single = !o.load.empty();
      if (single && (o.freq < b.lo || o.freq > b.hi)) continue;
      if (!single && i >= ordinary && !tunermodel::ElectricallyShort(l, (b.lo + b.hi) / 2)) continue;
      Case c{&l, &b, single ? o.freq : (b.lo + b.hi) / 2, 0, nominal, seed * 7919u + k};
      if (cond == Condition::Tolerance) {
        if (model == 1) c.tuner.net = tunermodel::Perturbed(seed * 104729u + k, 0.10);
        else {
          c.tuner.parts = relaynet::Drawn(seed * 104729u + k, 0.08);
          c.tuner.parts.swappedSides = o.swapped;
        }
      }
      c.best = c.tuner.Best(l, c.f).swr;
      cases.push_back(c);
      ++k;
    }
  bool list = o.listCases;
  if (o.only >= 0 && o.only < static_cast<int>(cases.size())) {
    cases = {cases[o.only]};
    platform::SetTraceEnabled(true);
    list = true;
  }
  int reachable15 = 0, reachable20 = 0;
  for (const auto& c : cases) {
    reachable15 += c.best <= 1.5;
    reachable20 += c.best <= 2.0;
  }
  printf("model %d%s, seed %u, %s: %zu loads (%zu short) = %zu cases; the network can reach SWR <= 1.5 in %d, "
         "<= 2.0 in %d\n",
         model, model == 2 && o.swapped ? " swapped" : "", seed, ConditionName(cond), loads.size(),
         loads.size() - ordinary, cases.size(), reachable15, reachable20);
  printf("  %-14s %7s %7s %6s %6s %7s %7s %7s %7s %6s %5s\n", "strategy", "<=1.5", "<=2.0", "steps", "steps",
         "link s", "link s", "excess", "excess", "errors", "worse");
  printf("  %-14s %7s %7s %6s %6s %7s %7s %7s %7s %6s %5s\n", "", "reach", "reach", "median", "worst", "median",
         "worst", "median", "worst", "", "");
  for (const Strategy& s : kStrategies) {
    if (!o.strategy.empty() && o.strategy != s.name) continue;
    int ok15 = 0, ok20 = 0, errors = 0, worse = 0;
    std::vector<double> steps, excess;
    int worstSteps = 0;
    double worstExcess = 0;
    for (const auto& c : cases) {
      Result r = RunOne(w, s, c, cond);
      // Success counts only where the network can do it.
      ok15 += c.best <= 1.5 && r.finalSwr <= 1.5;
      ok20 += c.best <= 2.0 && r.finalSwr <= 2.0;
      errors += r.error;
      worse += r.finalSwr > r.startSwr + 1e-9;
      steps.push_back(r.steps);
      worstSteps = std::max(worstSteps, r.steps);
      excess.push_back(r.finalSwr - r.bestSwr);
      worstExcess = std::max(worstExcess, r.finalSwr - r.bestSwr);
      if (list)
        printf("    %-14s %-22s %-5s start %6.2f final %6.2f best %6.2f steps %4d%s\n", s.name,
               tunermodel::DescribeLoad(*c.load).c_str(), c.band->name, r.startSwr, r.finalSwr, r.bestSwr, r.steps,
               r.error ? " error" : "");
    }
    auto pct = [](int a, int b) { return b > 0 ? 100.0 * a / b : 0.0; };
    const double perStep = 2.0 / o.rate;
    printf("  %-14s %6.1f%% %6.1f%% %6.0f %6d %7.2f %7.2f %7.2f %7.2f %6d %5d\n", s.name, pct(ok15, reachable15),
           pct(ok20, reachable20), Median(steps), worstSteps, Median(steps) * perStep, worstSteps * perStep,
           Median(excess), worstExcess, errors, worse);
  }
  printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  // Each result line as soon as it is measured, also into a pipe or a file.
  setvbuf(stdout, nullptr, _IOLBF, 0);
  std::vector<uint32_t> seeds = {2026};
  std::vector<Condition> conds = {Condition::Nominal};
  std::vector<int> models = {1};
  double target = 0.0;
  Options o;
  // Exchanges per second on the link with the specified pauses, as bench_amp_link
  // measures them against the emulated amplifier (60.5/s; 56/s is the floor the
  // pauses and 115200 baud set on a real line).
  o.rate = 60.0;

  for (int i = 1; i < argc; ++i) {
    if (!strcmp(argv[i], "--seed") && i + 1 < argc) seeds = {static_cast<uint32_t>(atol(argv[++i]))};
    else if (!strcmp(argv[i], "--per-kind") && i + 1 < argc) o.perKind = std::max(1, atoi(argv[++i]));
    else if (!strcmp(argv[i], "--target") && i + 1 < argc) target = atof(argv[++i]);
    else if (!strcmp(argv[i], "--rate") && i + 1 < argc) o.rate = std::max(1.0, atof(argv[++i]));
    else if (!strcmp(argv[i], "--cases")) o.listCases = true;
    else if (!strcmp(argv[i], "--only") && i + 1 < argc) o.only = atoi(argv[++i]);
    else if (!strcmp(argv[i], "--load") && i + 1 < argc) o.load = argv[++i];
    else if (!strcmp(argv[i], "--freq") && i + 1 < argc) o.freq = atof(argv[++i]);
    else if (!strcmp(argv[i], "--swapped")) o.swapped = true;
    else if (!strcmp(argv[i], "--strategy") && i + 1 < argc) o.strategy = argv[++i];
    else if (!strcmp(argv[i], "--model") && i + 1 < argc) models = {atoi(argv[++i]) == 2 ? 2 : 1};
    else if (!strcmp(argv[i], "--condition") && i + 1 < argc) {
      const char* c = argv[++i];
      if (!strcmp(c, "nominal")) conds = {Condition::Nominal};
      else if (!strcmp(c, "tolerance")) conds = {Condition::Tolerance};
      else if (!strcmp(c, "noise")) conds = {Condition::Noise};
      else {
        fprintf(stderr, "condition: nominal, tolerance or noise\n");
        return 2;
      }
    } else if (!strcmp(argv[i], "--table")) {
      seeds = {2026, 9091};
      conds = {Condition::Nominal, Condition::Tolerance, Condition::Noise};
      models = {1, 2};
    } else {
      fprintf(stderr,
              "usage: %s [--table] [--seed N] [--per-kind K] [--target SWR] [--condition nominal|tolerance|noise] "
              "[--rate X] [--cases] [--only CASE] [--load SPEC --freq HZ] [--model 1|2] [--swapped] [--strategy NAME]\n",
              argv[0]);
      return 2;
    }
  }
  // A private root: the tunes store their results like the program does.
  char tmpl[] = "/tmp/paxion-bench-XXXXXX";
  std::string root = mkdtemp(tmpl);
  std::string cmd = "mkdir -p " + root + "/opt/set";
  if (system(cmd.c_str()) != 0) return 1;
  platform::SetRoot(root);
  platform::SetRunner(std::make_shared<platform::SimulatedRunner>());
  platform::SetTraceEnabled(false);
  platform::SetSyslogEnabled(false);
  tunerHooks.Sleep = [](int) {};
  tunerHooks.AddErrore = [](Works&, int) { ++g_errors; };
  tunerHooks.AttivaDisattivaProtezione = [](Works&, int) {};

  SetupRecord setup;
  auto works = std::make_unique<Works>();
  Works& w = *works;
  w.setup = &setup;
  InitGlobalVar(w);
  setup.fill('0');
  w.interfaceType = 0;  // the amplifier's own transmit bit keys the tune
  w.autoTuneMode = 1;
  w.autoTuneMaxCicli = 0;  // 600 measured steps
  w.SWRescAutoTune = target;

  if (target > 0)
    printf("SWR target %.2f (a search ends once below it); ", target);
  else
    printf("no SWR target (each search runs to its own end); ");
  printf("link time at %.1f exchanges/s, two per measured step; excess = final SWR - best SWR\n\n", o.rate);
  for (int m : models)
    for (uint32_t seed : seeds)
      for (Condition c : conds) RunTable(w, m, seed, c, o);
  std::string rm = "rm -rf " + root;
  return system(rm.c_str()) == 0 ? 0 : 1;
}
