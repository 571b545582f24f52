/*
 * Switches, saves, copies and deletes memory banks. Each bank is a band table file plus three
 * antenna tune-memory files, and LoadAllBankTable reloads all four into works. CopyBank and
 * ResetBank reload the current bank after changing files on disk. SaveToBank writes the live table
 * after updating the row of the current frequency.
 */
#include "tuner/banks.h"

#include <algorithm>
#include <memory>
#include <cstdio>
#include <string>
#include <vector>

#include "core/interface_type.h"
#include "core/link_queue.h"
#include "core/setup.h"
#include "core/storage.h"
#include "core/works.h"
#include "platform/log.h"
#include "tuner/band_table.h"
#include "tuner/tune_memory.h"
#include "tuner/tuning_controls.h"

using namespace platform;

void LoadAllBankTable(Works& w, int bank) {
  // The interface type comes from the band table file; SetModeWorkIDX runs last, once the
  // interface type and the bank's tables are in place.
  w.interfaceType = LoadTabConfig(w, bank);
  for (int a = 0; a < 3; ++a) LoadTabAtu(w, bank, a);
  SetModeWorkIDX(w);
}

void ChangeBanco(Works& w) {
  // Steps to the next bank and goes back to 0 past bankCount-1; the new bank is stored in the
  // setup before its tables load.
  int b = w.bank + 1;
  if (b >= w.bankCount || b < 0) b = 0;
  w.bank = b;
  writeSetup(w);
  LoadAllBankTable(w, b);
  w.currentBand = -1;
}

void ChangeInterfaceBanco(Works& w) {
  int t = w.interfaceType + 1;
  if (t >= iface::Count || t < 0) t = iface::Generic;
  w.interfaceType = t;
  SetModeWorkIDX(w);
  SaveToBank(w, w.bank, w.antennaIndex);
}

void SaveToBank(Works& w, int bank, int antenna) {
  {
    std::lock_guard l(w.bandMutex);
    const int64_t f = w.frequency.load();
    for (int i = 0; i < w.bandCount && i < kBandRows; ++i) {
      BandRow& r = w.bandTable[i];
      // Only the first row holding the current frequency is updated; when no row holds it, the
      // table is still written, which stores the interface type.
      if (r.lowHz <= f && f <= r.highHz) {
        // Antenna indexes count from 0 and table antennas from 1, so antennaIndex 2 is stored as
        // 3.
        r.antenna = static_cast<uint8_t>(antenna + 1);
        r.atuBypass = static_cast<uint8_t>(w.atuBypassed.load() ? 1 : 0);
        r.attenuator = static_cast<uint8_t>(w.attenuatorIndex.load() & 3);
        r.ampEnable = w.attenuatorSelect <= 3 ? 1 : 0;
        break;
      }
    }
  }
  SaveTabConfig(w, bank);
}

void SaveToBankDebug(Works& w, int bank) {
  {
    std::lock_guard l(w.bandMutex);
    for (auto& r : w.bandTable) {
      r.ampEnable = 1;
      r.antenna = 1;
      r.atuBypass = 1;
      r.attenuator = 0;
    }
  }
  SaveTabConfig(w, bank);
  // Commands are queued only for values that change here; the ATU bypass command is queued every
  // time.
  if (w.attenuatorIndex != 0) {
    w.attenuatorIndex = 0;
    IncPNTIn_CMDLinear(ampcmd::Attenuator, w);
  }
  if (w.antennaIndex != 0) {
    w.antennaIndex = 0;
    IncPNTIn_CMDLinear(ampcmd::Antenna, w);
  }
  IncPNTIn_CMDLinear(ampcmd::TuneWordBypass, w);
  Trace("---------------OK SAVE BANK DEBUG!!!\n");
}

namespace {
// The band table (selector 3) or an antenna's tune memory (0..2) of a bank.
std::string BankFile(int bank, int selector) {
  return selector == 3 ? BandTablePath(bank) : TuneMemPath(bank, selector);
}

// Every file of banks first..last, in one remount pair; a failure is logged per bank.
bool DeleteBanks(int first, int last) {
  // One group of four files per bank, so the callback's group index plus first gives the bank
  // number: deleting banks 3..5 reports group 1 as bank 4.
  std::vector<std::vector<std::string>> groups;
  for (int b = first; b <= last; ++b) {
    groups.emplace_back();
    for (int s = 0; s < 4; ++s) groups.back().push_back(BankFile(b, s));
  }
  return DeleteSettingsFileGroups(
      groups, [](size_t i, void* firstBank) { LogError("can't delete file bank %d", *static_cast<int*>(firstBank) + static_cast<int>(i)); },
      &first);
}
}  // namespace

bool DeleteFileConf(Works&, int bank, int selector) {
  if (bank < 0 || bank > 19 || selector < 0 || selector > 3) return false;
  return DeleteSettingsFileGroups(
      {{BankFile(bank, selector)}},
      [](size_t, void* b) { LogError("can't delete file bank %d", *static_cast<int*>(b)); }, &bank);
}

void CopyBank(Works& w, int from, int to) {
  if (from < 0 || from > 19 || to < 0 || to > 19 || from == to) return;
  // Through tables of its own: the live band table and tune memories belong to the
  // current bank and stay in use by the timer and the link meanwhile.
  auto mem = std::make_unique<TuneMemTable>();
  for (int a = 0; a < 3; ++a) {
    ReadTabAtuFile(from, a, *mem);
    SaveSettingsFile(TuneMemPath(to, a), RenderTabAtu(*mem));
  }
  BandTable t;
  // A source bank without a band file copies the fresh-bank table.
  ReadTabConfigFile(from, t);
  SaveSettingsFile(BandTablePath(to), RenderBandTable(t.rows, t.count, t.interfaceType));
  if (to == w.bank) {  // the current bank's files changed under it
    LoadAllBankTable(w, w.bank);
    w.currentBand = -1;
  }
}

void ResetBank(Works& w, int which) {
  int count = w.bankCount;
  // which is a bank index, or bankCount for all banks (capped at 20); any other value deletes
  // nothing, and the current bank is reloaded in every case.
  if (which >= 0 && which < count)
    DeleteBanks(which, which);
  else if (which == count)
    DeleteBanks(0, std::min(count, 20) - 1);
  LoadAllBankTable(w, w.bank);
  w.currentBand = -1;
}

void FactoryResetBanks(Works&) { DeleteBanks(0, 19); }

int StepBankCount(int count, int direction) {
  // The bank count cycles through 2..20: up from 20 gives 2 and down from 2 gives 20, and a count
  // outside the range is pulled back in.
  if (direction == 0) return count >= 20 ? 2 : (count < 2 ? 2 : count + 1);
  return count <= 2 ? 20 : (count > 20 ? 20 : count - 1);
}
