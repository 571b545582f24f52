#pragma once
// Where the six front-panel buttons and the service keys of the window go: the
// front-panel emulator's control socket DIR/sim/panel.sock ("press N", "release N",
// "key F12" ..., one reply line each). Without an emulator presses are only reported
// on stderr.
#include <string>

namespace sim {

class PanelLink {
 public:
  explicit PanelLink(std::string socketPath) : path_(std::move(socketPath)) {}
  ~PanelLink();
  void Press(int button) { Send(button, true); }
  void Release(int button) { Send(button, false); }
  // One control line; returns the reply ("" when there is no emulator).
  std::string Line(const std::string& line);

 private:
  void Send(int button, bool down);
  std::string path_;
  int fd_ = -1;
  bool warned_ = false;
};

}  // namespace sim
