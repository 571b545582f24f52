/*
 * Before each test, the tuner hooks are pointed at g_hookLog, the setup record is filled with '0'
 * and the command ring is emptied. Sleep does nothing, so the code waits no real time. The
 * destructor empties tunerHooks so that no later test runs these lambdas.
 */
#pragma once
// A temporary root, a works record and recording doubles for the tuner's hooks.
#include <gtest/gtest.h>

#include <vector>

#include "core/works.h"
#include "support/temp_root.h"
#include "support/works_fixture.h"
#include "tuner/tuner_hooks.h"

struct HookLog {
  std::vector<int> added, deleted;
  int protectOn = 0;
};
// A single global is needed because the hook lambdas capture nothing and so can reach only
// globals. The constructor resets it.
inline HookLog g_hookLog;

class TunerTest : public ::testing::Test {
 protected:
  TunerTest() {
    g_hookLog = {};
    tunerHooks = {};
    tunerHooks.AddErrore = [](Works&, int c) { g_hookLog.added.push_back(c); };
    tunerHooks.DeleteErrore = [](Works&, int c) { g_hookLog.deleted.push_back(c); };
    tunerHooks.AttivaDisattivaProtezione = [](Works&, int on) { g_hookLog.protectOn += on; };
    tunerHooks.Sleep = [](int) {};
    works->setup->fill('0');
    works->cmdRing.clear();
  }
  ~TunerTest() override { tunerHooks = {}; }

  // Queued pops the ring until it is empty, so each call returns only the commands sent since the
  // previous call.
  std::vector<int> Queued() {
    std::vector<int> out;
    int32_t s;
    while (works->cmdRing.pop(s)) out.push_back(s);
    return out;
  }

  TempRoot root;
  TestWorks works;
  Works& w = *works;
};
