// Any byte stream from the amplifier port through the receive buffer, the frame
// check and the reply decoder.
#include <cstddef>
#include <cstdint>

#include "amp/errors.h"
#include "amp/link_frame.h"
#include "amp/link_state.h"
#include "amp/reply_decoder.h"
#include "platform/log.h"
#include "support/works_fixture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static TestWorks* w = [] {
    platform::SetTraceEnabled(false);
    platform::SetSyslogEnabled(false);
    auto* t = new TestWorks;
    FillErrorDescriptors(**t);
    return t;
  }();
  if (size == 0) return 0;
  // The first byte sets the conditions the decoder branches on.
  const uint8_t mode = data[0];
  (*w)->tuneState = mode & 3;
  (*w)->errorsMuted = (mode >> 2) & 1;
  (*w)->cmdBurst = (mode >> 3) & 1;
  (*w)->errorSweep = (mode >> 4) & 3;
  (*w)->enablePwrPeak = (mode >> 6) & 1;
  (*w)->microResetFlags = (mode >> 7) & 1;
  (*w)->cmdRing.clear();

  LinkReceiver rx;
  const LinkPauses none{0, 0};
  for (size_t i = 1; i < size; ++i) {
    if (!rx.Feed(static_cast<char>(data[i]))) continue;
    std::string frame(rx.frame());
    char computed[3];
    CheckReplyFrame(frame, computed);
    std::string_view payload = frame.size() >= 2 ? std::string_view(frame).substr(2) : std::string_view();
    DecodeCatCmd(**w, payload, static_cast<int>(frame.size()), none);
    rx.Reset();
    (*w)->cmdRing.clear();
  }
  return 0;
}
