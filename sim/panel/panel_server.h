#pragma once
// Serves the emulated front panel for a root folder:
//   DIR/sim/gpio.regs   the register page; the level register is kept current here
//   DIR/sim/gpio.sock   register writes of the controller (8 bytes: offset, value),
//                       each answered with the level register (4 bytes) once applied
//   DIR/sim/panel.sock  control lines, one reply line each (see Control)
//   DIR/dev/input/by-id/sim-event-kbd  a FIFO carrying keyboard event records
// Runs on a thread of its own; usable in-process by tests.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "panel_model.h"

namespace panelemu {

class PanelServer {
 public:
  explicit PanelServer(std::string rootDir);
  ~PanelServer();

  bool Start();  // false with a message in error()
  void Stop();

  // press N | release N | hold N MS | key NAME... | keyraw HEX | supply R12 R15 RAMP |
  // version V | micro normal|silent|ones | received | state
  std::string Control(const std::string& line);
  const std::string& error() const { return error_; }
  template <class F>
  auto WithModel(F f) {
    std::lock_guard l(mu_);
    return f(model_);
  }

 private:
  void Loop();
  void Publish();  // level register into the page (under mu_)
  bool WriteKeyboard(const void* data, size_t n, std::string& why);
  std::string Key(const std::vector<std::string>& words);

  std::string root_, pagePath_, gpioPath_, ctlPath_, kbdPath_;
  std::string error_;
  uint32_t* page_ = nullptr;
  int gpioListen_ = -1, ctlListen_ = -1, kbd_ = -1;
  std::vector<int> gpioClients_;
  std::vector<int> ctlClients_;
  std::vector<std::string> ctlBuf_;
  std::thread thread_;
  std::atomic<bool> stop_{false};

  std::mutex mu_;  // model, holds
  PanelModel model_;
  std::atomic<int> ackDelayUs_{0};  // a slow panel: each register write acknowledged this late
  struct Hold {
    int button;
    int64_t releaseUs;
  };
  std::vector<Hold> holds_;
};

}  // namespace panelemu
