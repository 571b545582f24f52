#include "amp/linear.h"

#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "amp/command_table.h"
#include "amp/link_frame.h"
#include "amp/link_port.h"
#include "amp/link_state.h"
#include "core/config_files.h"
#include "core/setup.h"
#include "core/threads.h"
#include "core/works.h"
#include "platform/clock.h"
#include "platform/log.h"

using namespace platform;

namespace {

class Link {
 public:
  Link(Works& w, const LinkOptions& o, LinkStats* s) : w_(w), o_(o), stats_(s) {}

  void Run() {
    linearProcessStatus = linkstate::Status;
    OpenLinear(w_);
    lastOpenTry_ = NowMs();
    while (ThreadShouldRun(w_, setuppos::EnableLinear)) {
      const int st = linearProcessStatus;
      if (st == linkstate::WaitReply) {
        WaitReply();
      } else if (st == linkstate::Decode) {
        Decode();
      } else if (st == linkstate::Idle) {
        Pause(1000);
      } else {
        Send(st);
      }
    }
    int fd = w_.linFD.exchange(-1);
    if (fd >= 0) close(fd);
  }

 private:
  void Send(int st) {
    BuiltCommand cmd;
    if (!BuildCommand(w_, st, cmd)) {
      // A state without a command would leave the link spinning on nothing.
      LogError("amplifier link state %d sends nothing, back to the status poll", st);
      Trace("amplifier link state %d sends nothing, back to the status poll\n", st);
      linearProcessStatus = linkstate::Status;
      return;
    }
    int fd = w_.linFD;
    if (fd < 0 && NowMs() - lastOpenTry_ >= o_.reopenMs) {
      lastOpenTry_ = NowMs();
      OpenLinear(w_);
      fd = w_.linFD;
    }
    LastCmdSent(w_, cmd.letters[0], cmd.letters[1], st);
    // A reply belongs to the command just sent: bytes left from an earlier exchange
    // (a late reply, noise) are dropped instead of being glued to the new reply.
    rx_.Reset();
    if (fd >= 0) tcflush(fd, TCIFLUSH);
    writeLinearPort(fd, cmd.payload, cmd.payload.size(), w_);
    if (!cmd.trace.empty()) Trace("%s", cmd.trace.c_str());
    if (stats_) stats_->sends++;
    sentAt_ = NowMs();
    linearProcessStatus = cmd.nextState;
  }

  void WaitReply() {
    const int64_t waited = NowMs() - sentAt_;
    counterrortimeout = static_cast<int>(waited);
    if (waited >= o_.replyTimeoutMs) {
      GestRetrayCMD(w_);
      return;
    }
    const int fd = w_.linFD;
    int r = WaitReadable(fd, static_cast<int>(std::min<int64_t>(100, o_.replyTimeoutMs - waited)));
    if (r == 0) return;
    if (r < 0) {
      PortLost();
      return;
    }
    char buf[256];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      // Bytes after a complete frame are not kept: the next send starts afresh.
      for (ssize_t i = 0; i < n; ++i)
        if (rx_.Feed(buf[i])) {
          FrameComplete();
          return;
        }
      return;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    LogError("timeout %d\n", static_cast<int>(n));
    GestRetrayCMD(w_);
    PortLost();
    Pause(o_.pauses.otherMs);
  }

  // A reply frame is complete: check it and decode it next.
  void FrameComplete() {
    frame_.assign(rx_.frame());
    char computed[3];
    if (!CheckReplyFrame(frame_, computed)) {
      Trace("**** CHK ERROR!! %s %s\n", computed, frame_.c_str());
      Pause(o_.pauses.otherMs);
    }
    linearProcessStatus = linkstate::Decode;
  }

  void Decode() {
    std::string_view payload = frame_.size() >= 2 ? std::string_view(frame_).substr(2) : std::string_view();
    int pause = DecodeCatCmd(w_, payload, static_cast<int>(frame_.size()), o_.pauses);
    rx_.Reset();
    if (payload.substr(0, 2) == "ST" && NowMs() - lastSummary_ >= 5000) {
      // A readable pulse of the link in the trace: what the last status reply said.
      lastSummary_ = NowMs();
      Trace("amp: fwd %.1f W refl %.1f W swr %.2f in %.2f W I %.1f A Tbrd %.1f Thsk %.1f st %X%X%02X\n",
            w_.forwardPower.load(), w_.reflPower.load(), w_.swr.load(), w_.inPower.load(),
            CurrentAmps(w_.currentRaw), w_.temp1.load(), w_.temp2.load(), w_.ampStatus1.load(),
            w_.ampStatus2.load(), w_.ampStatus3.load());
    }
    if (stats_) stats_->replies++;
    if (pause > 0) Pause(pause);
  }

  // A stop (running flag or EnableLinear) ends a pause at once.
  void Pause(int ms) { SleepWhileRunning(w_, ms, setuppos::EnableLinear); }

  void PortLost() {
    int fd = w_.linFD.exchange(-1);
    if (fd < 0) return;
    close(fd);
    LogError("amplifier port lost, reopening every %d ms", o_.reopenMs);
    Trace("amplifier port lost, reopening every %d ms\n", o_.reopenMs);
    lastOpenTry_ = NowMs();
  }

  Works& w_;
  const LinkOptions o_;
  LinkStats* stats_;
  LinkReceiver rx_;
  std::string frame_;
  int64_t sentAt_ = 0;
  int64_t lastOpenTry_ = 0;
  int64_t lastSummary_ = -100000;
};

}  // namespace

void LinearRun(Works& works, const LinkOptions& options, LinkStats* stats) {
  Link(works, options, stats).Run();
}

void Linear(Works& works) { LinearRun(works, LinkOptions{}); }
