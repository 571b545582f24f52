#pragma once
// Serves the emulated transceivers on pseudo-terminals under a root folder:
//   DIR/dev/TARQSER   the maker's transceiver, EXT IO stream
//   DIR/dev/TARQCAT0  its CAT port (more candidates with "catport NAME MODE")
//   DIR/dev/TARQ817   an FT-817 (9600 8N2)
// and takes control lines on DIR/sim/xcvr.sock (one line in, one line "OK ..." or
// "ERR ..." out). Commands that key the transceiver key the emulated amplifier through
// its control socket DIR/sim/amp.sock. Runs on a thread of its own; usable in-process.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "xcvr/xcvr_model.h"

namespace xcvremu {

class XcvrServer {
 public:
  explicit XcvrServer(std::string rootDir, uint32_t seed = 1);
  ~XcvrServer();

  bool Start();
  void Stop();
  std::string Control(const std::string& line);
  const std::string& error() const { return error_; }
  template <class F>
  auto WithModel(F f) {
    std::lock_guard l(mu_);
    return f(model_);
  }
  // Packet periods (ms): parameters at least this often, spectra this often.
  void SetPeriods(int paramMs, int spectrumMs) {
    paramMs_ = paramMs;
    spectrumMs_ = spectrumMs;
  }

 private:
  enum class CatMode { Good, Wrong, Three, Silent };
  struct Pty {
    std::string link, slave;
    int master = -1, keep = -1;
  };
  struct CatPort {
    Pty pty;
    CatMode mode = CatMode::Good;
    std::string name;
  };
  bool OpenPty(Pty& p, const std::string& logical, bool twoStopBits);
  void ClosePty(Pty& p);
  std::string AddCatPort(const std::string& name, CatMode mode);
  void Loop();
  void WriteMaster(int fd, const void* data, size_t n);
  void AmpCommand(const std::string& line);

  std::string root_, error_;
  Pty ext_, ft_;
  std::vector<CatPort> cats_;
  std::vector<std::string> catLog_;
  int listen_ = -1;
  std::string sockPath_;
  std::vector<int> clients_;
  std::vector<std::string> clientBuf_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int> paramMs_{200}, spectrumMs_{100};
  std::mutex mu_;  // model, ports
  XcvrModel model_;
  struct HeldReply {
    int64_t dueMs;
    std::vector<uint8_t> bytes;
  };
  std::vector<HeldReply> ftHeld_;  // FT-817 replies of a slow radio, in order
};

}  // namespace xcvremu
