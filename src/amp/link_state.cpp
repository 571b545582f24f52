/*
 * Holds the Linear thread's state number and chooses the next one. After a reply, NextCmdPriority
 * takes queued commands while burst mode lasts and otherwise uses the fallback. LastCmdSent
 * records each send so that GestRetrayCMD can put the same state back or give up. LinkReceiver
 * collects reply bytes until a ';' arrives.
 */
#include "amp/link_state.h"

#include "amp/errors.h"
#include "core/error_codes.h"
#include "core/works.h"
#include "platform/log.h"

using platform::Trace;

std::atomic<int> linearProcessStatus{0};
std::atomic<int> counterrortimeout{0};

bool TakeQueuedCommand(Works& w) {
  int32_t next = 0;
  if (!w.cmdRing.pop(next)) return false;
  linearProcessStatus = next;
  return true;
}

void NextCmdPriority(Works& w, int fallback) {
  w.retryCount = 0;
  if (w.cmdBurst) {
    if (TakeQueuedCommand(w)) {
      Trace("cmd ext: %d\n", linearProcessStatus.load());
      return;
    }
    w.cmdBurst = 0;
    linearProcessStatus = fallback;
    // The first empty ring at the end of a burst moves errorSweep from 1 to 2; the next status
    // reply then runs GestErroreSerial and sets it to 0.
    if (w.errorSweep == 1) {
      Trace(">>> ERRORI: Send All CMD for Error\n");
      w.errorSweep = 2;
    }
    return;
  }
  linearProcessStatus = fallback;
}

void LastCmdSent(Works& w, char first, char second, int state) {
  w.lastCmdLetters[0] = first;
  w.lastCmdLetters[1] = second;
  w.lastCmdState = state;
}

void GestRetrayCMD(Works& w) {
  w.retryTotal += 1;
  char a = w.lastCmdLetters[0], b = w.lastCmdLetters[1];
  // retryCount is 0 after a success. Failures at 0, 1 and 2 resend the command, so the fourth
  // failure in a row finds 3 and stops.
  if (w.retryCount > 2) {
    char text[8] = {'E', 'r', 'r', ' ', a, b, '\0'};
    SetErrorText(w, errcode::Comm, nullptr, text);
    // While commErrorHold is nonzero the communication error is not added again; adding it sets
    // the hold to 2000.
    if (w.commErrorHold == 0) {
      AddErrore(w, errcode::Comm);
      w.commErrorHold = 2000;
    }
    Trace("---------------------------------------STOP RETRAY!! %c%c (%d, %d) Restart da ST (Timer: %i)\n", a, b,
          w.retryTotal.load(), w.retryCount.load(), w.commErrorHold.load());
    w.retryStops += 1;
    linearProcessStatus = linkstate::Status;
    w.retryCount = 0;
  } else {
    w.retryCount += 1;
    linearProcessStatus = w.lastCmdState.load();
    Trace("--------------------------------------- ERROR LINEAR: RETRAY %c%c (%d , %d)\n", a, b, w.retryTotal.load(),
          w.retryCount.load());
  }
}

bool LinkReceiver::Feed(char c) {
  // A run of 500 bytes without ';' is dropped and filling starts again from the beginning.
  if (fill_ >= kSize) {
    fill_ = 0;
    Trace("<<<<<<<<<<<<<<<<<<<<ERROR COUNTER LINEAR (CounterLinear)\n");
  }
  buf_[fill_++] = c;
  if (c != ';') return false;
  buf_[fill_] = '\0';
  return true;
}
