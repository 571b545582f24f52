/*
 * Turns one soft-button press into its effect on the screen shown now. DecodeTasto is the entry
 * point: it stamps the key time, lets a press only wake the screen saver, then picks the handler
 * for `w.screen`. Each handler changes what a frame shows (screen number, page flags, cursors,
 * labels in Novamenu) under FrameGuard. Slower work such as amplifier commands, bank files and
 * tune steps runs before or after that lock. Only MenuEdit and ManualTuneScreen return a non-zero
 * repeat request; every other path returns 0.
 */
#include "ui/key_dispatch.h"

#include <mutex>

#include "amp/errors.h"
#include "core/interface_type.h"
#include "core/config_files.h"
#include "core/error_codes.h"
#include "core/link_queue.h"
#include "core/screen_ids.h"
#include "core/setup.h"
#include "core/works.h"
#include "gfx/framebuffer.h"
#include "gfx/png_image.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "tuner/band_table.h"
#include "tuner/banks.h"
#include "tuner/tuning_controls.h"
#include "ui/button_bar.h"
#include "ui/labels.h"
#include "ui/menu.h"
#include "ui/page_picture.h"
#include "ui/param_edit.h"

using platform::Trace;

namespace {

// Attenuator key positions: 0..3 the attenuator steps, 4 stand-by.
constexpr int kAttStandBy = 4;

// The painter holds the frame lock for a whole frame; a key holds it while it changes
// what a frame shows together (screen, page flags, background, cursors), so no frame
// mixes the old page with the new one. Slow work (files, the tune) runs outside it.
class FrameGuard {
 public:
  // With no frame buffer nothing is locked and the guard does nothing. Otherwise the unique_lock
  // holds drawMutex until the guard goes out of scope.
  explicit FrameGuard(Works& w) {
    if (w.fb) lock_ = std::unique_lock<std::mutex>(w.fb->drawMutex);
  }

 private:
  std::unique_lock<std::mutex> lock_;
};

// The main-screen picture; the screen layer registers it (absent in some tests).
void SetWorkImgLocked(Works& w) {
  if (pagePainters.SetWorkImgLocked) pagePainters.SetWorkImgLocked(w);
}

// Both wrap inside lo..hi and send an out-of-range value to the far end. For example, Next(5,1,5)
// gives 1 and Next(9,1,5) gives 1, while Prev(0,0,7) gives 7 and Prev(9,0,7) gives 7.
int Next(int v, int lo, int hi) { return (v < lo || v >= hi) ? lo : v + 1; }
int Prev(int v, int lo, int hi) { return (v <= lo || v > hi) ? hi : v - 1; }

// Bit 0 of ampStatus2 is taken as transmission.
bool Transmitting(Works& w) { return w.ampStatus2 & 1; }
// Transmission or the amplifier's lock bit: bank changes are refused.
bool AmpLocked(Works& w) { return (w.ampStatus2 & 7) || (w.ampStatus4 & 8); }
bool TuneEnabled(Works& w) { return w.autoTuneMode & 1; }

// The caller must hold the frame lock. A return of 1 tells the caller the press was used to close
// the status page, so the key's own action is skipped.
int EscFromStatusLocked(Works& w) {
  if (!(w.statusFlags & pageflag::StatusInfo)) return 0;
  w.statusFlags &= static_cast<uint8_t>(~pageflag::StatusInfo);
  SetWorkImgLocked(w);
  return 1;
}

// `name` starts empty, and GetLblInterface leaves it untouched for an out-of-range type, so such a
// type shows a blank label.
void InterfaceLabelOfMemoryPage(Works& w) {
  char name[8] = "";
  GetLblInterface(w.interfaceType, name, sizeof name);
  Novamenu.set(scr::MemoryTable, Lower(2), name);
}

// Waking from the screen saver: the page that was open comes back with its picture.
void WakeScreen(Works& w) {
  FrameGuard g(w);
  const uint8_t pages = w.statusFlags;
  // The status page is checked first, so when several page flags are set it wins over the memory
  // table and filters.
  if (pages & pageflag::StatusInfo)
    LoadPagePictureLocked(w, "status");
  else if (pages & (pageflag::MemoryTable | pageflag::Filters))
    LoadPagePictureLocked(w, "statusB");
  else
    SetWorkImgLocked(w);
  w.screenSaverOn = 0;
}

// ---- Screen 0: main screen ----------------------------------------------------

void HideMemoryTableLocked(Works& w) {
  w.statusFlags &= static_cast<uint8_t>(~pageflag::MemoryTable);
  SetWorkImgLocked(w);
}

// One press does the first step that applies: close the status page, close the memory table, open
// the memory table on a long press, or change the bank on a short press.
void MainMem(Works& w, bool longPress) {
  {
    FrameGuard g(w);
    if (EscFromStatusLocked(w)) return;
    if (w.statusFlags & pageflag::MemoryTable) {
      HideMemoryTableLocked(w);
      return;
    }
    if (longPress) {
      w.statusFlags |= pageflag::MemoryTable;
      LoadPagePictureLocked(w, "statusB");
      InterfaceLabelOfMemoryPage(w);
      w.screen = scr::MemoryTable;
      return;
    }
  }
  // The lock is dropped before this point, so the bank change runs outside a frame. A locked
  // amplifier only raises the Locked notice.
  if (AmpLocked(w)) {
    w.noticeFlags |= keyflag::Locked;
    return;
  }
  Trace("BANCO %x\n", w.ampStatus2.load());
  ChangeBanco(w);
  w.noticeFlags &= static_cast<uint8_t>(~keyflag::Locked);
}

// attenuatorSelect steps 0..4, with 4 meaning stand-by. While receiving, 3 goes to 4 (stand-by)
// and 4 goes back to 0. While transmitting, 3 wraps straight to 0, so stand-by is skipped.
void MainInAtt(Works& w) {
  {
    FrameGuard g(w);
    if (EscFromStatusLocked(w)) return;
  }
  int sel = w.attenuatorSelect + 1;
  if (Transmitting(w)) {
    // Stand-by cannot be left or entered while the transceiver transmits.
    if (w.ampBypassed == 1) {
      AddErrore(w, errcode::CmdNotAvailable);
      return;
    }
    if (sel > 3) sel = 0;
  } else if (sel > kAttStandBy) {
    sel = 0;
  }
  w.attenuatorSelect = static_cast<uint8_t>(sel);
  // Steps 0..3 set the attenuator and send it. If the amplifier was in bypass, that bypass is also
  // switched off.
  if (sel <= 3) {
    w.attenuatorIndex = sel;
    IncPNTIn_CMDLinear(ampcmd::Attenuator, w);
    if (w.ampBypassed == 1) {
      Trace("------------- 2 SET AB0!!\n");
      IncPNTIn_CMDLinear(ampcmd::BypassOff, w);
    }
  } else if (w.ampBypassed == 0) {
    IncPNTIn_CMDLinear(ampcmd::BypassOn, w);
  }
  // The new setting is stored for the current bank and antenna.
  SaveToBank(w, w.bank, w.antennaIndex);
}

void MainAnt(Works& w) {
  {
    FrameGuard g(w);
    if (EscFromStatusLocked(w)) return;
  }
  // The antenna index cycles 0, 1, 2, 0.
  w.antennaIndex = Next(w.antennaIndex, 0, 2);
  IncPNTIn_CMDLinear(ampcmd::Antenna, w);
  SaveToBank(w, w.bank, w.antennaIndex);
}

void MainGoTo(Works& w, int screen) {
  FrameGuard g(w);
  if (EscFromStatusLocked(w)) return;
  w.screen = screen;
}

// A long press opens the status page. A short press, when GPIO_Errori does not return 1, moves
// viewType through 1..5 (5 goes back to 1) and clears every page flag.
void MainView(Works& w, bool longPress) {
  if (longPress) {
    FrameGuard g(w);
    w.statusFlags |= pageflag::StatusInfo;
    LoadPagePictureLocked(w, "status");
    if (w.enableDebug != 0) Novamenu.set(scr::StatusInfo, Upper(5), "SET 0att");
    w.screen = scr::StatusInfo;
    return;
  }
  // When GPIO_Errori returns 1 the press goes no further, and any fine-tune request is dropped.
  if (GPIO_Errori(w) == 1) {
    w.fineTuneRequested = 0;
    return;
  }
  int view;
  {
    FrameGuard g(w);
    view = Next(w.viewType, 1, 5);
    w.viewType = view;
    w.statusFlags = 0;
    w.meterPeakReset = 1;
    SetWorkImgLocked(w);
  }
  // The setup is written after the frame lock is released.
  writeSetup(w);
  Trace("type to %d\n", view);
}

void MainScreen(Works& w, int key, bool longPress) {
  switch (key) {
    case 1: MainMem(w, longPress); break;
    case 2:
      // A long press on button 2 does nothing here.
      if (!longPress) MainInAtt(w);
      break;
    case 3: MainAnt(w); break;
    case 4: MainGoTo(w, scr::Tuner); break;
    case 5: MainGoTo(w, scr::MenuList); break;
    case 6: MainView(w, longPress); break;
  }
}

// ---- Screens 1 and 2: setup menu ------------------------------------------------

int MenuCount(Works& w) {
  int n = w.menuCount;
  // A count outside 1..kMenuItems falls back to kMenuItems.
  return (n < 1 || n > kMenuItems) ? kMenuItems : n;
}

void MenuList(Works& w, int key) {
  FrameGuard g(w);
  const int last = MenuCount(w) - 1;
  switch (key) {
    case 1:
      // While serviceFlags bit 3 is set the menu cannot be left.
      if (w.serviceFlags & 0x08) return;  // software update running
      w.noticeFlags &= static_cast<uint8_t>(~keyflag::UpdateRunning);
      w.screen = scr::Main;
      break;
    case 3:
      w.menuSub = 0;
      w.menuItem = Prev(w.menuItem, 0, last);
      break;
    case 4:
      w.menuSub = 0;
      w.menuItem = Next(w.menuItem, 0, last);
      break;
    case 6: {
      int item = w.menuItem, sub = w.menuSub;
      // The sub index is checked against 10 before it indexes `subs`. A read-only entry keeps the
      // list screen.
      if (item < 0 || item > last || sub < 0 || sub >= 10) return;
      if (!menuPar[item].subs[sub].readOnly) w.screen = scr::MenuEdit;
      break;
    }
  }
}

int MenuEdit(Works& w, int key) {
  // Index is the key number. Keys 2..5 map to left, right, minus and plus, while slots 0 and 1 are
  // never read.
  static constexpr int kKinds[7] = {-1, -1, kEditLeft, kEditRight, kEditMinus, kEditPlus, kEditEnter};
  if (key >= 2 && key <= 5) {
    // ModifyParameter's result goes back as the repeat request for a held key.
    int r = ModifyParameter(w, kKinds[key]);
    w.noticeFlags &= static_cast<uint8_t>(~keyflag::SecondFunction);
    return r;
  }
  if (key == 6) {
    ModifyParameter(w, kEditEnter);
    FrameGuard g(w);
    const uint8_t pages = w.statusFlags;
    if (w.screen != scr::MenuEdit) {
      // The item chose its own screen (the firmware update shows the main screen).
    } else if (pages & pageflag::MemoryTable)
      w.screen = scr::MemoryTable;
    else if (pages & pageflag::Filters)
      w.screen = scr::Filters;
    else if (!(w.serviceFlags & 0x08))
      w.screen = scr::MenuList;
  }
  return 0;
}

// ---- Screens 3 and 4: tuner and manual tune ----------------------------------------

void ResetMachine(Works& w) {
  // Queues the amplifier commands in this order. The frequency is skipped for the Generic
  // interface.
  Trace("-------------RESET MACCHINA \n");
  IncPNTIn_CMDLinear(ampcmd::ProtectionOff, w);
  IncPNTIn_CMDLinear(ampcmd::ClearProtection, w);
  if (w.interfaceType != iface::Generic) IncPNTIn_CMDLinear(ampcmd::Frequency, w);
  IncPNTIn_CMDLinear(ampcmd::Thresholds, w);
  IncPNTIn_CMDLinear(ampcmd::BypassOff, w);
  IncPNTIn_CMDLinear(ampcmd::RxAntenna, w);
  IncPNTIn_CMDLinear(ampcmd::Antenna, w);
  IncPNTIn_CMDLinear(ampcmd::Attenuator, w);
}

// A second short press only clears manualTune and leaves the screen as it is. The first press
// queries the tune before the manual-tune screen and its labels are set.
void TunerManual(Works& w, bool longPress) {
  if (GPIO_Errori(w) == 1) {
    w.fineTuneRequested = 0;
    return;
  }
  if (longPress) {
    ResetMachine(w);
    return;
  }
  w.fineTuneRequested = 0;
  w.noticeFlags &= static_cast<uint8_t>(~(keyflag::Locked | keyflag::BypassNotSaved));
  if (!TuneEnabled(w)) {
    w.noticeFlags |= keyflag::TuneNotEnabled;
    return;
  }
  if (w.manualTune) {
    w.manualTune = 0;
    return;
  }
  w.manualTune = 1;
  IncPNTIn_CMDLinear(ampcmd::TuneQuery, w);
  FrameGuard g(w);
  w.screen = scr::ManualTune;
  ImpostaLblManuale(w);
}

void TunerScreen(Works& w, int key, bool longPress) {
  switch (key) {
    case 1: {
      w.fineTuneRequested = 0;
      // This keeps only the listed notice bits and clears all others.
      w.noticeFlags &= static_cast<uint8_t>(keyflag::SecondFunction | 0x04 | keyflag::UpdateRunning | 0x80);
      FrameGuard g(w);
      // The tuner screen is left only while tuneState is 0.
      if (w.tuneState == 0) w.screen = scr::Main;
      break;
    }
    case 2: FineTuneKey(w); break;
    case 3: AutoTuneKey(w); break;
    case 4: AtuBypassToggle(w); break;
    case 6: TunerManual(w, longPress); break;
  }
}

void StartStopTestTx(Works& w) {
  // This changes several bits at once, so it uses a compare-exchange loop instead of a single
  // store. To stop, it clears bits 0, 1, 4 and 5 and then sets bit 0, so 0x13 becomes 0x01. To
  // start, it sets bits 0 and 1, plus bit 4 when the receive antenna was switched.
  if (w.txTest & 0x02) {
    uint8_t v = w.txTest;
    while (!w.txTest.compare_exchange_weak(v, static_cast<uint8_t>((v & 0xCC) | 1))) {
    }
    Novamenu.set(scr::ManualTune, Upper(6), "StartTX");
    return;
  }
  if (w.ampStatus1 & 1) {  // separate receive coax: receive on the transmit antenna
    w.rxAntenna = 0;
    IncPNTIn_CMDLinear(ampcmd::RxAntenna, w);
    w.txTest |= 0x10;
  }
  w.txTest |= 0x03;
  Novamenu.set(scr::ManualTune, Upper(6), "StopTX");
}

int ManualTuneScreen(Works& w, int key, int mask, bool longPress) {
  switch (key) {
    case 1:
      if (longPress) {
        TuneModeStep(w);  // refuses while a tune runs
        FrameGuard g(w);
        ImpostaLblManuale(w);
        return 0;
      }
      {
        uint8_t v = w.txTest;
        // Sets bit 0 and clears bit 1 of txTest in one atomic step.
        while (!w.txTest.compare_exchange_weak(v, static_cast<uint8_t>((v | 0x01) & ~0x02))) {
        }
      }
      // The current bank and antenna become the starting choice on the save screen.
      w.saveBank = w.bank.load();
      w.saveAnt = w.antennaIndex.load();
      w.manualTune = 0;  // the next MANUAL Tune opens this screen again
      {
        FrameGuard g(w);
        w.screen = scr::SaveTune;
        LabelSAVEATU(w);
      }
      return 0;
    case 2: TuneLDown(w); break;
    case 3: TuneLUp(w); break;
    case 4: TuneCDown(w); break;
    case 5: TuneCUp(w); break;
    case 6: StartStopTestTx(w); return 0;
    default: return 0;
  }
  {
    FrameGuard g(w);
    ImpostaLblManuale(w);
  }
  w.noticeFlags &= static_cast<uint8_t>(~keyflag::SecondFunction);
  // The repeat request is this button's bit of the mask, so only a held button repeats. Key 3 with
  // mask 0x04 gives 4, while a short press (mask 0) gives 0.
  return mask & (1 << (key - 1));
}

// ---- Screens 6 to 12: memory bank pages ---------------------------------------------

int BankCount(Works& w) {
  int n = w.bankCount;
  // The count is clamped to 1..20, so a zero count still allows bank 0.
  return n < 1 ? 1 : (n > 20 ? 20 : n);
}

void MemoryTableScreen(Works& w, int key) {
  if (key == 2) {
    // The interface bank change runs without the frame lock.
    ChangeInterfaceBanco(w);
    return;
  }
  FrameGuard g(w);
  const int rows = w.bandCount;
  switch (key) {
    case 1:
      HideMemoryTableLocked(w);
      w.screen = scr::Main;
      break;
    // With no rows the cursor stays at 0, which avoids a hi of -1.
    case 3: w.bandEditRow = rows > 0 ? Prev(w.bandEditRow, 0, rows - 1) : 0; break;
    case 4: w.bandEditRow = rows > 0 ? Next(w.bandEditRow, 0, rows - 1) : 0; break;
    case 5: w.screen = scr::MemoryUtil; break;
    case 6:
      w.antennaTableColumn = 0;
      w.screen = scr::BandEdit;
      break;
  }
}

void BandEditScreen(Works& w, int key) {
  switch (key) {
    case 1: {
      // Reloading from the bank's file drops the edits, and a column of -1 leaves the table with
      // no column chosen.
      LoadTabConfig(w, w.bank);  // edits not saved are dropped
      FrameGuard g(w);
      InterfaceLabelOfMemoryPage(w);
      w.antennaTableColumn = -1;
      w.screen = scr::MemoryTable;
      break;
    }
    case 2: {
      FrameGuard g(w);
      // The column cycles through 0..4.
      w.antennaTableColumn = Prev(w.antennaTableColumn, 0, 4);
      break;
    }
    case 3: {
      FrameGuard g(w);
      w.antennaTableColumn = Next(w.antennaTableColumn, 0, 4);
      break;
    }
    case 4: ModifytabAntenna(w, 0); break;
    case 5: ModifytabAntenna(w, 1); break;
    case 6: SaveTabConfig(w, w.bank); break;
  }
}

void SaveTuneScreen(Works& w, int key) {
  switch (key) {
    case 1: {
      FrameGuard g(w);
      w.screen = scr::Main;
      break;
    }
    case 2: {
      FrameGuard g(w);
      w.saveBank = Next(w.saveBank, 0, BankCount(w) - 1);
      LabelSAVEATU(w);
      break;
    }
    case 3: {
      FrameGuard g(w);
      w.saveAnt = Next(w.saveAnt, 0, 2);
      LabelSAVEATU(w);
      break;
    }
    case 6: {
      // The save runs outside the frame lock. The screen goes back to the tuner whether or not the
      // save was accepted.
      SaveTuneKey(w, w.saveBank, w.saveAnt);  // refuses a bypass word with its notice
      FrameGuard g(w);
      w.screen = scr::Tuner;
      break;
    }
  }
}

void MemoryUtilScreen(Works& w, int key) {
  FrameGuard g(w);
  switch (key) {
    case 1:
      InterfaceLabelOfMemoryPage(w);
      w.screen = scr::MemoryTable;
      break;
    case 2:
      // Copy and reset both start from the current bank. copyTo keeps its earlier value.
      w.copyFrom = w.bank.load();
      w.screen = scr::CopyBank;
      LblCOPY(w);
      break;
    case 3:
      w.resetBank = w.bank.load();
      w.screen = scr::ResetBank;
      LblRESET(w);
      break;
  }
}

void CopyBankScreen(Works& w, int key) {
  if (key == 6) {
    // The copy runs outside the lock, and the page then returns to the memory table.
    CopyBank(w, w.copyFrom, w.copyTo);
    FrameGuard g(w);
    InterfaceLabelOfMemoryPage(w);
    w.screen = scr::MemoryTable;
    return;
  }
  FrameGuard g(w);
  const int last = BankCount(w) - 1;
  switch (key) {
    case 1: w.screen = scr::MemoryTable; break;
    case 2: w.copyFrom = Next(w.copyFrom, 0, last); break;
    case 3: w.copyTo = Next(w.copyTo, 0, last); break;
  }
  // The labels are refreshed after every key except 6, even keys that change nothing.
  LblCOPY(w);
}

void ResetBankScreen(Works& w, int key) {
  if (key == 6) {
    ResetBank(w, w.resetBank);  // bankCount means every bank
    FrameGuard g(w);
    InterfaceLabelOfMemoryPage(w);
    w.screen = scr::MemoryTable;
    return;
  }
  FrameGuard g(w);
  switch (key) {
    case 1: w.screen = scr::MemoryTable; break;
    // hi is BankCount, not BankCount-1, so the choice runs one past the last bank. With 4 banks it
    // goes 0, 1, 2, 3, 4 (shown as ALL), 0.
    case 2: w.resetBank = Next(w.resetBank, 0, BankCount(w)); break;
  }
  LblRESET(w);
}

void FiltersScreen(Works& w, int key) {
  switch (key) {
    case 1: {
      FrameGuard g(w);
      if (w.statusFlags & pageflag::Filters) {
        w.statusFlags &= static_cast<uint8_t>(~pageflag::Filters);
        SetWorkImgLocked(w);
      }
      w.screen = scr::Main;
      break;
    }
    case 2: {
      FrameGuard g(w);
      // The filter cursor wraps over rows 0..7. Key 5 enables a filter and key 6 disables it.
      w.filterRow = Prev(w.filterRow, 0, 7);
      break;
    }
    case 3: {
      FrameGuard g(w);
      w.filterRow = Next(w.filterRow, 0, 7);
      break;
    }
    case 5: EnDisFilter(w, 1); break;
    case 6: EnDisFilter(w, 0); break;
  }
}

void StatusInfoScreen(Works& w, int key) {
  if (key == 1) {
    FrameGuard g(w);
    EscFromStatusLocked(w);
    w.screen = scr::Main;
  } else if (key == 5 && w.enableDebug != 0) {
    SaveToBankDebug(w, w.bank);
  }
}

}  // namespace

// Takes the frame lock itself, for callers that do not hold it.
int EscFromStatus(Works& w) {
  FrameGuard g(w);
  return EscFromStatusLocked(w);
}

int DecodeTasto(Works& w, int key, int mask) {
  // The key time is recorded before anything else, including a press that only wakes the screen
  // saver.
  w.lastKeyTime = static_cast<int64_t>(platform::WallTime());
  if (w.screenSaverOn) {
    WakeScreen(w);
    Trace("----------> DISATTIVO SAVE SCREEN\n");
    return 0;
  }
  w.noticeFlags &= static_cast<uint8_t>(~keyflag::Locked);
  if (key < 1 || key > 6) {
    w.noticeFlags &= static_cast<uint8_t>(~keyflag::SecondFunction);
    return 0;
  }
  // Any non-zero mask counts as a long press.
  const bool longPress = mask != 0;
  int repeat = 0;
  switch (w.screen.load()) {
    case scr::Main: MainScreen(w, key, longPress); break;
    case scr::MenuList: MenuList(w, key); break;
    case scr::MenuEdit: repeat = MenuEdit(w, key); break;
    case scr::Tuner: TunerScreen(w, key, longPress); break;
    case scr::ManualTune:
      repeat = ManualTuneScreen(w, key, mask, longPress);
      break;
    case scr::MemoryTable: MemoryTableScreen(w, key); break;
    case scr::BandEdit: BandEditScreen(w, key); break;
    case scr::SaveTune: SaveTuneScreen(w, key); break;
    case scr::MemoryUtil: MemoryUtilScreen(w, key); break;
    case scr::CopyBank: CopyBankScreen(w, key); break;
    case scr::ResetBank: ResetBankScreen(w, key); break;
    case scr::Filters: FiltersScreen(w, key); break;
    case scr::StatusInfo: StatusInfoScreen(w, key); break;
    default: {
      // No screen of that number: back to the main screen rather than a dead panel.
      FrameGuard g(w);
      w.screen = scr::Main;
      break;
    }
  }
  // The SecondFunction notice is cleared after every dispatched press.
  w.noticeFlags &= static_cast<uint8_t>(~keyflag::SecondFunction);
  return repeat;
}
