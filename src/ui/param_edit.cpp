/*
 * Applies a menu key to the highlighted setting: ModifyParameter switches on works.menuItem and
 * the key kind, steps or toggles the value in works, and on ENTER usually writes the setup. The
 * four address items go through EditAddress and ModifyIP, which edit the shared octets and rebuild
 * their text; ENTER there rewrites the network file. Service actions run on ENTER only after
 * another key has armed their flag or bit, and the update actions first check that the amplifier
 * is idle. Waits go through UiSleep so a hook can replace the real sleep.
 */
#include "ui/param_edit.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "amp/errors.h"
#include "core/error_codes.h"
#include "core/lifecycle.h"
#include "core/link_queue.h"
#include "core/screen_ids.h"
#include "core/setup.h"
#include "core/threads.h"
#include "core/works.h"
#include "gfx/framebuffer.h"
#include "gfx/png_image.h"
#include "platform/log.h"
#include "platform/runner.h"
#include "tuner/banks.h"
#include "tuner/tuner_hooks.h"
#include "ui/lan_params.h"
#include "ui/menu.h"
#include "ui/page_picture.h"
#include "ui/system_info.h"
#include "ui/ui_hooks.h"

using namespace platform;

UiHooks uiHooks;

void UiSleep(Works& works, int ms) {
  if (uiHooks.Sleep)
    uiHooks.Sleep(works, ms);
  else
    SleepWhileRunning(works, ms);
}

namespace {

// Service bits (works.serviceFlags).
constexpr uint8_t kSvcFirmwareLine = 0x01;
constexpr uint8_t kSvcRemoteService = 0x02;
constexpr uint8_t kSvcSoftwareUpdate = 0x08;

constexpr uint8_t kKeyUpdateRunning = keyflag::UpdateRunning;
constexpr uint8_t kKeyLocked = keyflag::Locked;
constexpr uint8_t kStatusFilterPage = pageflag::Filters;

// Remote prerequisite errors.

bool Stepping(int kind) { return kind == kEditPlus || kind == kEditMinus; }
// Every key but ENTER counts as a toggle, so left and right flip on/off items just as plus and
// minus do.
bool Toggling(int kind) { return kind != kEditEnter; }

// Decimal settings step in tenths or hundredths; each result is put back on that
// grid so that repeated steps never drift (1.01 - 0.01 must be 1.00, not 0.99...).
double OnGrid(double v, double per) { return std::round(v * per) / per; }

void Save(Works& w) { writeSetup(w); }

void Toggle(std::atomic<int>& v) { v = v ? 0 : 1; }
void ToggleBit(std::atomic<uint8_t>& flags, uint8_t bit) { flags.fetch_xor(bit); }

// The amplifier must be idle for the service actions: not transmitting and not locked.
bool Locked(Works& w) {
  // Sets the locked notice flag when either status bit is set, and the caller then skips its
  // action.
  if ((w.ampStatus2 & 0x01) || (w.ampStatus4 & 0x08)) {
    w.noticeFlags |= kKeyLocked;
    return true;
  }
  return false;
}

void UseModeEnter(Works& w) {
  SetupRecord& s = *w.setup;
  // ENTER applies the mode already chosen: remote turns the web socket setup byte on, starting its
  // thread only when it was off, then starts the remote link thread; local stops it.
  if (w.remoteMode == 1) {
    if (s.at(setuppos::WebSocket) == '0') {
      s.set(setuppos::WebSocket, '1');
      StartThreadSoket(w);
    }
    StartThreadCommRemote(w);
  } else {
    ExitThreadRemote(w);
  }
}

void UseModeSwitch(Works& w) {
  if (w.remoteMode == 1) {
    w.remoteMode = 0;
    return;
  }
  SetupRecord& s = *w.setup;
  if (s.at(setuppos::EnableFFT) != '0') {
    w.remoteMode = 1;  // the receiver is in use: no transceiver checks
    return;
  }
  // Without the transceiver or receiver parts in the program their checks fail.
  int a = uiHooks.Find_Remote_Settings ? uiHooks.Find_Remote_Settings(w) : 1;
  // A missing settings hook counts as result 1 and a missing audio hook as 0, so without them the
  // switch fails with those errors.
  int b = uiHooks.Get_AudioPAX ? uiHooks.Get_AudioPAX(w) : 0;
  char runFlag = s.at(setuppos::SerialThread);
  Trace("j=%d i=%d enaser=%c\n", b, a, runFlag ? runFlag : '?');
  // Remote mode needs all three: settings result 0, the serial thread byte '1' and audio found.
  if (a == 0 && runFlag == '1' && b != 0) {
    w.remoteMode = 1;
    w.remoteFailed = 0;
    Trace("Remote GO!\n");
    return;
  }
  // Each matching error is added, so several can appear at once: settings result 2 with no audio
  // adds both the CAT and the audio-missing errors.
  w.remoteFailed = 1;
  if (a == 1) AddErrore(w, errcode::RemoteUsb);
  if (a == 2) AddErrore(w, errcode::RemoteCat);
  if (a == 3) AddErrore(w, errcode::AudioRead);
  if (b == 0) AddErrore(w, errcode::AudioMissing);
  if (runFlag != '1') AddErrore(w, errcode::PaxModeOff);
  Trace("Remote ERROR!\n");
}

void FactoryReset(Works& w) {
  // The setup is re-initialised, written and read back before VerifyTemperature runs and the bank
  // table is reloaded from the reset banks.
  FactoryResetBanks(w);
  InitGlobalVar(w);
  initSetup(w);
  writeSetup(w);
  readSetup(w);
  VerifyTemperature(w);
  for (int code : {errcode::BoardTempAlarmEnded, errcode::BoardTempAlarm, errcode::SinkTempAlarmEnded,
                   errcode::SinkTempAlarm, errcode::BoardTempWarning, errcode::SinkTempWarning})
    DeleteErrore(w, code);
  LoadAllBankTable(w, w.bank);
  w.currentBand = -1;
  w.factoryDefaultArmed = 0;
}

void SoftwareUpdate(Works& w) {
  if (Locked(w)) return;
  // With the item off, ENTER only clears the update-running notice and flag.
  if (!(w.serviceFlags & kSvcSoftwareUpdate)) {
    w.noticeFlags &= static_cast<uint8_t>(~kKeyUpdateRunning);
    w.updateRunning = 0;
    return;
  }
  w.updateError = 0;
  w.noticeFlags |= kKeyUpdateRunning;
  DeleteLastGoodLink();
  UiSleep(w, 2000);
  int result;
  // The remote-service bit picks the service package path; otherwise an update runs only when one
  // is flagged available, and with neither nothing more happens.
  if (w.serviceFlags & kSvcRemoteService) {
    Trace("!!!!!!!!!!!!!!!!!!!Start SERVICE AGG UI...\n");
    w.updateRunning = 1;
    result = ReadSystemGetpack2(w);
    Trace("!!!!!!!!!!!!!!!!!!!AGG SW SERVICE end: exit %i\n", result);
  } else if (w.updateAvailable == 1) {
    Trace("!!!!!!!!!!!!!!!!!!!Start AGG UI...\n");
    w.updateRunning = 1;
    result = ReadSystemGetpack(w);
    Trace("!!!!!!!!!!!!!!!!!!!AGG SW end: exit %i\n", result);
  } else {
    return;
  }
  // A non-zero exit is kept in updateError and the board stays up; only a zero exit leads to the
  // reboot five seconds later.
  if (result != 0) {
    w.updateError = result;  // shown as "Update UI error %i " until the item is switched off
    return;
  }
  Trace("!!!!!!!!!!!!!!!!!!!AGG SW Wait 5s to exit... %i\n", result);
  UiSleep(w, 5000);
  RunCommand("/sbin/reboot");
}

void FirmwareUpdate(Works& w) {
  if (Locked(w)) return;
  // With the firmware bit set ENTER sends the service-mode command and shows the main screen;
  // without it, bit 0x04 of the service flags is cleared.
  if (w.serviceFlags & kSvcFirmwareLine) {
    IncPNTIn_CMDLinear(ampcmd::ServiceModeOn, w);
    w.screen = scr::Main;  // the link falls silent after "MR1;": the main screen shows the update
    Trace("Start AGGFW\n");
  } else {
    w.serviceFlags &= static_cast<uint8_t>(~0x04);
  }
}

int EditAddress(Works& w, int item, int kind) {
  // The highlighted item owns the selection, whatever the painter showed last.
  const int sel = item - 18;
  LAN_sel = sel;
  // ENTER writes all four addresses to the network file and restarts the network, whichever one is
  // selected.
  if (kind == kEditEnter) {
    SaveLanParam(w);
    return 0;
  }
  LanAddress& a = LanAddressAt(sel);
  std::atomic<int>& cursor = LanCursorAt(sel);
  uint8_t o[4];
  for (int i = 0; i < 4; ++i) o[i] = a.octets[i].load(std::memory_order_relaxed);
  cursor = ModifyIP(kind, cursor, o);
  for (int i = 0; i < 4; ++i) a.octets[i].store(o[i], std::memory_order_relaxed);
  // An edited address is an address: the empty gateway/name-server line gets its value.
  if (Stepping(kind)) {
    if (sel == 2) Gateway_none = 0;
    if (sel == 3) DNS_none = 0;
  }
  char text[20];
  SplitAddrInv(text, sizeof text, o);
  a.text.set(text);
  return 1;
}

}  // namespace

int ModifyIP(int kind, int cursor, uint8_t octets[4]) {
  if (cursor < 0 || cursor > 3) cursor = 3;
  switch (kind) {
    // Octets wrap as bytes: 0 minus 1 is 255, 255 plus 1 is 0; the cursor wraps between 0 and 3
    // the same way.
    case kEditMinus: octets[cursor] = static_cast<uint8_t>(octets[cursor] - 1); break;
    case kEditPlus: octets[cursor] = static_cast<uint8_t>(octets[cursor] + 1); break;
    case kEditLeft: cursor = cursor == 0 ? 3 : cursor - 1; break;
    case kEditRight: cursor = cursor == 3 ? 0 : cursor + 1; break;
    default: break;
  }
  return cursor;
}

int ModifyParameter(Works& w, int kind) {
  // Any kind outside ENTER..RIGHT is ignored and returns 0.
  if (kind < kEditEnter || kind > kEditRight) return 0;
  const int item = w.menuItem;
  const bool plus = kind == kEditPlus, minus = kind == kEditMinus;
  const bool subZero = w.menuSub == 0;
  switch (item) {
    case 0:  // Max Banks Number, 2..20 wrapping
      // Only plus and minus step; ENTER, left and right all write the setup.
      if (Stepping(kind))
        w.bankCount = StepBankCount(w.bankCount, plus ? 0 : 1);
      else
        Save(w);
      return 0;

    case 1:  // Rx Filters Settings
      if (Toggling(kind)) {
        Toggle(w.rxFilterMenu);
      } else if (w.rxFilterMenu) {
        w.statusFlags |= kStatusFilterPage;
        LoadPagePicture(w, "statusB");
      } else {
        w.statusFlags &= static_cast<uint8_t>(~kStatusFilterPage);
        if (tunerHooks.SetWorkImg) tunerHooks.SetWorkImg(w);
      }
      return 0;

    case 2:  // PAX-ION Use Mode
      if (!subZero) return 0;
      if (kind == kEditEnter)
        UseModeEnter(w);
      else
        UseModeSwitch(w);
      return 0;

    case 3: {  // Long Press Time, 0.3 .. 5.0 s
      if (Stepping(kind)) {
        double t = TIME_LONG_PRESS + (plus ? 0.1 : -0.1);
        if (t > 5.0) t = 5.0;
        if (t < 0.3) t = 0.3;
        // Example: 0.3 minus 0.1 gives 0.2, clamped back to 0.3, then held on the hundredths grid.
        TIME_LONG_PRESS = OnGrid(t, 100);
      } else {
        Save(w);
      }
      return 0;
    }

    case 4: {  // Screensaver Timeout index 0..4; plus wraps 4 -> 0, minus stops at 0
      int i = w.saveScreenIdx;
      if (plus) ++i;
      if (minus) --i;
      if (kind == kEditEnter) Save(w);
      // The byte cast folds both ends: plus from 4 gives 5, minus from 0 gives -1 (255), and both
      // become 0.
      if (static_cast<uint8_t>(i) > 4) i = 0;
      w.saveScreenIdx = i;
      return 0;
    }

    case 5:  // Peak meter activation
      if (!subZero) return 0;
      if (Toggling(kind))
        w.enablePwrPeak = w.enablePwrPeak == 1 ? 0 : 1;
      else
        Save(w);
      return 0;

    case 6:  // Release Time, 0..5000 ms in 10 ms steps
      // Clamped to 0..5000; left and right save as ENTER does, and every key returns 1.
      if (plus) TimerPeakSec = std::min(TimerPeakSec + 10, 5000);
      else if (minus) TimerPeakSec = std::max(TimerPeakSec - 10, 0);
      else Save(w);
      return 1;

    case 7:  // Enable Tune
      if (Toggling(kind))
        w.autoTuneMode = (w.autoTuneMode & 1) ? 0 : 1;
      else
        Save(w);
      return 0;

    case 8:  // Force Attenuator 0..3, every key but ENTER steps up with wrap
      if (Toggling(kind)) {
        int a = w.attenuatorTune + 1;
        w.attenuatorTune = a > 3 ? 0 : a;
      } else {
        Save(w);
      }
      return 0;

    case 9: {  // Target SWR: 0 (off) or 1.00 .. 10.00
      double v = w.SWRescAutoTune;
      if (plus) {
        // Plus from off jumps to 1.00 because 0.01 is raised; minus from 1.00 gives 0.99, which
        // turns the target off; left and right only clamp.
        v = OnGrid(v + 0.01, 100);
        if (v < 1.0) v = 1.0;
      } else if (minus) {
        v = OnGrid(v - 0.01, 100);
        if (v < 1.0) v = 0.0;
      } else if (kind == kEditEnter) {
        Save(w);
      }
      w.SWRescAutoTune = std::clamp(v, 0.0, 10.0);
      return kind == kEditEnter ? 0 : 1;
    }

    case 10: {  // Auto Tune Timeout index: minus = shorter (wraps to the longest), plus = longer
      int i = w.autoTuneMaxCicli;
      if (minus) ++i;
      if (plus) --i;
      if (kind == kEditEnter) Save(w);
      // Minus from 4 reaches 5 and wraps to 0; plus from 0 reaches -1 and is also folded to 0.
      if (static_cast<uint8_t>(i) > 4) i = 0;
      w.autoTuneMaxCicli = i;
      return 0;
    }

    case 11:  // ATU Installed: the sign bit of the byte
      if (Toggling(kind)) {
        // Flipping bit 7 flips the sign: 5 (0x05) becomes 0x85, read as -123 and shown as No, and
        // flips back to 5.
        uint8_t b = static_cast<uint8_t>(w.atuInstalled.load()) ^ 0x80;
        w.atuInstalled = static_cast<int8_t>(b);
        Trace("----------> SAVE ATU: 0x%0X\n", b);
      } else {
        Save(w);
      }
      return 0;

    case 12:  // Powers Unit
    case 13:  // Temperatures Unit
      if (!subZero) return 0;
      if (Toggling(kind))
        Toggle(item == 12 ? w.powerUnits : w.tempMode);
      else
        Save(w);
      return 0;

    case 14:  // Ref Lev
      if (plus) {
        // Steps of 10 only while at most 99 or at least -299: from 0 the level stops at 100 upward
        // and at -300 downward.
        if (w.RefLevelPlot <= 99) w.RefLevelPlot += 10;
      } else if (minus) {
        if (w.RefLevelPlot >= -299) w.RefLevelPlot -= 10;
      } else {
        Save(w);
      }
      return 1;

    case 15:  // Ref Pos 0..10
      if (plus) {
        if (w.RefPosPlot <= 9) ++w.RefPosPlot;
      } else if (minus) {
        if (w.RefPosPlot > 0) --w.RefPosPlot;
      } else {
        Save(w);
      }
      return 0;

    case 16: {  // Point Div: 1, 2, 5, 10, 20
      int v = w.PointDivPlot;
      if (plus) {
        // Doubling with 4 replaced by 5 gives 1, 2, 5, 10, 20; halving gives 20, 10, 5, 2 (integer
        // 5/2), 1.
        if (v <= 19) {
          v *= 2;
          if (v == 4) v = 5;
        }
      } else if (minus) {
        if (v > 1) v /= 2;
      } else {
        Save(w);
      }
      w.PointDivPlot = v;
      return 1;
    }

    case 17: {  // Offset, -200 .. 200 in tenths
      double v = w.OffsetPlot;
      if (plus) {
        // The bound is tested before the step, so an on-grid value stops exactly at -200 or 200.
        if (v < 200) v = OnGrid(v + 0.1, 10);
      } else if (minus) {
        if (v > -200) v = OnGrid(v - 0.1, 10);
      } else {
        Save(w);
      }
      w.OffsetPlot = v;
      return 1;
    }

    case 18:
    case 19:
    case 20:
    case 21:
      return EditAddress(w, item, kind);

    case 22:
    case 23: {  // Alarm set points, within the limits of the setup file
      if (!subZero) return 0;
      std::atomic<double>& t = item == 22 ? w.MaxTemperature : w.MaxTemperature2;
      if (Stepping(kind)) {
        // VerifyTemperature runs on every step, not only when the setup is saved.
        t = OnGrid(t + (plus ? 0.1 : -0.1), 10);
        VerifyTemperature(w);
      } else if (kind == kEditEnter) {
        Save(w);
      }
      return kind == kEditEnter ? 0 : 1;
    }

    case 24: {  // Fan work mode 0..2 ("Hi Perf", "SSB", "DIG"), wrapping both ways
      int m = w.fanMode;
      // A stored mode outside 0..2 is taken as 0 before stepping; ENTER, left and right all force
      // the fan and save.
      if (m < 0 || m > 2) m = 0;
      if (plus) {
        w.fanMode = m == 2 ? 0 : m + 1;
      } else if (minus) {
        w.fanMode = m == 0 ? 2 : m - 1;
      } else {
        w.fanForce = 1;
        Save(w);
      }
      return 0;
    }

    case 25:  // Frequency counter period, 10 ms steps
      if (plus) {
        // Stepping from a multiple of 10 stops at 10000 upward and 10 downward; left and right do
        // nothing.
        if (w.FreqPeriodTime <= 9999) w.FreqPeriodTime += 10;
        return 1;
      }
      if (minus) {
        if (w.FreqPeriodTime >= 11) w.FreqPeriodTime -= 10;
        return 1;
      }
      if (kind == kEditEnter) {
        // ENTER sends the frequency-sense command through IncPNTIn_CMDLinear before the setup is
        // written.
        IncPNTIn_CMDLinear(ampcmd::FreqSense, w);
        Save(w);
      }
      return 0;

    case 26:  // Factory Default
      if (!subZero) return 0;
      // ENTER resets only while armed; the other keys arm and disarm it, and the reset disarms
      // itself.
      if (Toggling(kind))
        Toggle(w.factoryDefaultArmed);
      else if (w.factoryDefaultArmed)
        FactoryReset(w);
      return 0;

    case 27:  // Remote Service
      if (!subZero) return 0;
      if (Toggling(kind)) {
        ToggleBit(w.serviceFlags, kSvcRemoteService);
      } else if (w.serviceFlags & kSvcRemoteService) {
        if (uiHooks.RemoteConnection)
          uiHooks.RemoteConnection();
        else
          LogError("remote service shell not available");
        Trace("Start REMOTE SRV\n");
      }
      return 0;

    case 28:  // Software Update (UI)
      if (!subZero) return 0;
      if (Toggling(kind)) {
        if (w.serviceFlags & kSvcSoftwareUpdate) {
          w.serviceFlags &= static_cast<uint8_t>(~kSvcSoftwareUpdate);
        } else {
          // Arming the update drops the last good link first; disarming leaves it.
          DeleteLastGoodLink();
          w.serviceFlags |= kSvcSoftwareUpdate;
        }
      } else {
        SoftwareUpdate(w);
      }
      return 0;

    case 29:  // Firmware Update
      if (!subZero) return 0;
      if (Toggling(kind))
        ToggleBit(w.serviceFlags, kSvcFirmwareLine);
      else
        FirmwareUpdate(w);
      return 0;

    case 30:  // Turn Off Hardware
      if (Toggling(kind)) {
        // ENTER acts only while armed; the other keys arm and disarm.
        Toggle(w.powerOffArmed);
      } else if (w.powerOffArmed) {
        // Straight into the command byte: the key thread is the front-panel thread.
        w.tinyCmd = kTinyPowerOff;
        LogInfo("hardware switched off from the menu");
      }
      return 0;

    default:
      return 0;
  }
}
