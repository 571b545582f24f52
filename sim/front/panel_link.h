#pragma once
// Where the six front-panel buttons of the window go. The controller reads its buttons
// through the GPIO register model, which takes the levels from the simulator's
// front-panel socket DIR/sim/panel.sock ("press N" / "release N" lines, N = 1..6).
// Until something listens there, presses are only reported on stderr.
#include <string>

namespace sim {

class PanelLink {
 public:
  explicit PanelLink(std::string socketPath) : path_(std::move(socketPath)) {}
  ~PanelLink();
  void Press(int button) { Send(button, true); }
  void Release(int button) { Send(button, false); }

 private:
  void Send(int button, bool down);
  std::string path_;
  int fd_ = -1;
  bool warned_ = false;
};

}  // namespace sim
