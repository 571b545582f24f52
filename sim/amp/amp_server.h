#pragma once
// Serves the emulated amplifier on a pseudo-terminal: DIR/dev/ttyAMA0 links to the
// terminal's device, DIR/sim/amp.sock takes control lines (one command per line,
// one reply line each). Runs on a thread of its own; usable in-process by tests.
#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "amp/amp_model.h"

namespace ampemu {

class AmpServer {
 public:
  AmpServer(std::string rootDir, uint32_t seed = 1);
  ~AmpServer();

  // Creates the terminal, the device link and the control socket and starts
  // serving. False (with a message in error()) when any of them fails.
  bool Start(const std::string& deviceName = "/dev/ttyAMA0");
  void Stop();

  // A control line, as through the socket.
  std::string Control(const std::string& line);
  // Frames received (check characters included), oldest first; at most 20000 kept.
  std::vector<std::string> Frames() const;
  void ClearFrames();
  size_t FrameCount() const;
  std::string slavePath() const { return slave_; }
  const std::string& error() const { return error_; }
  // Runs f on the model under the server's lock.
  template <class F>
  auto WithModel(F f) {
    std::lock_guard l(mu_);
    return f(model_);
  }
  // Model time runs at this many seconds per real second (temperatures).
  void SetTimeScale(double s) { timeScale_ = s; }

 private:
  void Loop();
  void OnBytes(const char* data, size_t n);
  void Reply(const std::string& text);
  void WriteMaster(const std::string& bytes);
  double ModelNow() const;

  std::string root_;
  std::string devLink_, sockPath_;
  std::string slave_;
  std::string error_;
  int master_ = -1, slaveKeep_ = -1, listen_ = -1;
  std::vector<int> clients_;
  std::vector<std::string> clientBuf_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<double> timeScale_{1.0};
  int64_t startUs_ = 0;

  mutable std::mutex mu_;  // model, frames
  AmpModel model_;
  std::deque<std::string> frames_;
  std::string rx_;
};

}  // namespace ampemu
