// Runs the controller's real tuning code (StartAutotune + TuneTask, one step per
// simulated status reply) against the RF model of the tuner and a seeded set of
// antennas on every band, and prints per strategy: success at SWR <= 1.5 and <= 2.0,
// median and worst number of measured steps, and the final SWR against the best SWR
// the network can reach (exhaustive search over C, L and side).
//
//   tune_search_bench [--seed N] [--per-kind K] [--target SWR] [--cases] [--only CASE]
//
// The candidate search takes its five (L, C) pairs per band from a calibration a
// maker would do: the network's best setting for resistive loads of 12.5, 25, 100,
// 400 and 1600 ohm at the band centre; step 8 as in the sample band configuration.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

struct Result {
  double finalSwr, bestSwr;
  int steps;
  bool error;
};

double ModelSwr(const tunermodel::Load& load, double f, uint32_t word) {
  int mode = DecodeModoFromTuneval(word);
  return tunermodel::Swr(load, f, DecodeCapacitaFromTuneval(word), DecodeInduttanzaFromTuneval(word),
                         mode == 1 || mode == 2 ? mode : 3);
}

int g_errors = 0;

void ConfigureCandidates(Works& w) {
  w.configRows.clear();
  const double rs[5] = {12.5, 25, 100, 400, 1600};
  for (const Band& b : kBands) {
    ConfigRow row;
    row.start = static_cast<uint32_t>(b.lo);
    for (int k = 0; k < 5; ++k) {
      tunermodel::Load r;
      r.resistanceOhm = rs[k];
      auto best = tunermodel::BestSwr(r, (b.lo + b.hi) / 2);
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

Result RunOne(Works& w, const Strategy& s, const tunermodel::Load& load, double f, double best) {
  TuneDriver d(w);
  d.swrOf = [&](uint32_t word) { return ModelSwr(load, f, word); };
  w.frequency = static_cast<uint32_t>(f);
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
  return {ModelSwr(load, f, d.wordOnAir), best, steps, g_errors > 0};
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  uint32_t seed = 2026;
  int perKind = 4;
  double target = 0.0;
  bool listCases = false;
  int only = -1;  // run one case (index in the --cases order), with the tuner's trace

  for (int i = 1; i < argc; ++i) {
    if (!strcmp(argv[i], "--seed") && i + 1 < argc) seed = static_cast<uint32_t>(atol(argv[++i]));
    else if (!strcmp(argv[i], "--per-kind") && i + 1 < argc) perKind = std::max(1, atoi(argv[++i]));
    else if (!strcmp(argv[i], "--target") && i + 1 < argc) target = atof(argv[++i]);
    else if (!strcmp(argv[i], "--cases")) listCases = true;
    else if (!strcmp(argv[i], "--only") && i + 1 < argc) only = atoi(argv[++i]);
    else {
      fprintf(stderr, "usage: %s [--seed N] [--per-kind K] [--target SWR] [--cases] [--only CASE]\n", argv[0]);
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
  ConfigureCandidates(w);

  const auto loads = tunermodel::MakeLoadSet(seed, perKind);
  struct Case {
    const tunermodel::Load* load;
    const Band* band;
    double f, best;
  };
  std::vector<Case> cases;
  for (const auto& l : loads)
    for (const Band& b : kBands) {
      double f = (b.lo + b.hi) / 2;
      cases.push_back({&l, &b, f, tunermodel::BestSwr(l, f).swr});
    }
  if (only >= 0 && only < static_cast<int>(cases.size())) {
    cases = {cases[only]};
    platform::SetTraceEnabled(true);
    listCases = true;
  }
  int reachable15 = 0, reachable20 = 0;
  for (const auto& c : cases) {
    reachable15 += c.best <= 1.5;
    reachable20 += c.best <= 2.0;
  }

  const Strategy strategies[] = {{"standard", '0', false}, {"candidate", '1', false}, {"standard+fine", '0', true}};
  printf("seed %u, %zu loads x %zu bands = %zu cases, SWR target %.2f\n", seed, loads.size(),
         sizeof kBands / sizeof kBands[0], cases.size(), target);
  printf("network can reach: SWR <= 1.5 in %d cases, <= 2.0 in %d cases\n\n", reachable15, reachable20);
  printf("%-14s %9s %9s %8s %7s %9s %9s %9s %9s %7s\n", "strategy", "<=1.5", "<=2.0", "steps", "worst", "finalSWR",
         "bestSWR", "excess", "excess", "errors");
  printf("%-14s %9s %9s %8s %7s %9s %9s %9s %9s %7s\n", "", "", "", "median", "steps", "median", "median", "median",
         "worst", "");
  for (const Strategy& s : strategies) {
    int ok15 = 0, ok20 = 0, errors = 0;
    std::vector<double> steps, finals, bests, excess;
    int worstSteps = 0;
    double worstExcess = 0;
    for (const auto& c : cases) {
      Result r = RunOne(w, s, *c.load, c.f, c.best);
      ok15 += r.finalSwr <= 1.5;
      ok20 += r.finalSwr <= 2.0;
      errors += r.error;
      steps.push_back(r.steps);
      worstSteps = std::max(worstSteps, r.steps);
      finals.push_back(r.finalSwr);
      bests.push_back(r.bestSwr);
      excess.push_back(r.finalSwr - r.bestSwr);
      worstExcess = std::max(worstExcess, r.finalSwr - r.bestSwr);
      if (listCases)
        printf("  %-14s %-22s %-5s final %6.2f best %6.2f steps %4d%s\n", s.name,
               tunermodel::DescribeLoad(*c.load).c_str(), c.band->name, r.finalSwr, r.bestSwr, r.steps,
               r.error ? " error" : "");
    }
    const double n = static_cast<double>(cases.size());
    printf("%-14s %8.1f%% %8.1f%% %8.0f %7d %9.2f %9.2f %9.2f %9.2f %7d\n", s.name, 100.0 * ok15 / n,
           100.0 * ok20 / n, Median(steps), worstSteps, Median(finals), Median(bests), Median(excess), worstExcess,
           errors);
  }
  std::string rm = "rm -rf " + root;
  return system(rm.c_str()) == 0 ? 0 : 1;
}
