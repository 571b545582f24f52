#pragma once
// Stands in for the amplifier link around the real tuner: takes the queued commands,
// puts the tune word "on the air" as the link does for states 11, 27, 39 and 40, and
// answers each poll with a status reply whose SWR comes from a function of the word
// on the air (a scripted sequence or the RF model). While a tune runs each reply
// runs one TuneTask and sends the new word, exactly as the reply decoder does.
#include <cstdint>
#include <functional>
#include <vector>

#include "core/works.h"
#include "tuner/autotune.h"
#include "tuner/tune_word.h"

struct TuneDriver {
  explicit TuneDriver(Works& works) : w(works) {}

  Works& w;
  std::function<double(uint32_t word)> swrOf = [](uint32_t) { return 1.0; };
  double forwardW = 10.0;
  bool transmitting = true;    // the amplifier's transmit bit while a tune runs
  double highSwrFlagAt = 0.0;  // > 0: the amplifier flags high SWR at or above this
  uint32_t wordOnAir = 0;
  std::vector<int> sent;       // states taken from the ring, in order
  int replies = 0;

  void SendWord(int state) {
    TuneValLock lock(w);
    wordOnAir = PrepareTuneWord(w, state);
  }

  void DrainQueue() {
    int32_t s;
    while (w.cmdRing.pop(s)) {
      sent.push_back(s);
      if (s == 11 || s == 27 || s == 39 || s == 40) SendWord(s);
    }
    w.cmdBurst = 0;
  }

  void StatusReply() {
    const double swr = swrOf(wordOnAir);
    ++replies;
    w.forwardPower = forwardW;
    w.swr = swr;
    uint8_t st2 = transmitting ? 1 : 0;
    if (highSwrFlagAt > 0 && swr >= highSwrFlagAt) st2 |= 2;
    w.ampStatus2 = st2;
    switch (w.tuneState.load()) {
      case 1:
        TuneTask(w);
        if (w.tuneState != 0) SendWord(11);
        break;
      case 2:
        sent.push_back(13);
        w.tuneState = 1;
        break;
      default:
        break;
    }
  }

  // Runs replies until the tune ends; false when it did not end within maxReplies.
  bool RunTune(int maxReplies = 5000) {
    while (w.tuneState != 0 && replies < maxReplies) {
      DrainQueue();
      StatusReply();
    }
    DrainQueue();
    return w.tuneState == 0;
  }
};
