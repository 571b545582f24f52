#pragma once
// A works record wired like main wires it, for unit tests.
#include <memory>
#include <mutex>

#include "core/ser_parameters.h"
#include "core/works.h"

struct TestWorks {
  TestWorks() {
    w = std::make_unique<Works>();
    w->setup = &setup;
    w->serMut = &serMut;
    w->wsMut = &wsMut;
    w->serParams = &serPar;
    InitGlobalVar(*w);
  }
  Works& operator*() { return *w; }
  Works* operator->() { return w.get(); }

  SetupRecord setup;
  std::mutex serMut, wsMut;
  SerParameters serPar{};
  std::unique_ptr<Works> w;
};
