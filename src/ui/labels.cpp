/*
 * Holds the text and flags of each screen's button labels in Novamenu, a table behind one mutex.
 * Setters copy and truncate the text, and copy() hands a painter one screen's labels as a single
 * snapshot. Each Label/Lbl helper writes only while its own screen is shown, so RefreshLiveLabels
 * can call all of them every time. InitLabels fills the fixed texts once and then the main-screen
 * values taken from Works.
 */
#include "ui/labels.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/interface_type.h"
#include "core/screen_ids.h"
#include "core/works.h"
#include "tuner/tune_word.h"
#include "tuner/tuner_hooks.h"

LabelTable Novamenu;

// Index 4 is the stand-by text. AttText returns only indices 0..3.
const char AttVectStr[5][8] = {"0", "2", "3", "5", "StdBy"};
const char MODEwork[4][8] = {"Generic", "KLVPAX", " FT-817", " NetRig"};

namespace {
bool ValidSlot(int screen, int slot) {
  return screen >= 0 && screen < kLabelScreens && slot >= 0 && slot < kLabelsPerScreen;
}
}  // namespace

// Invalid slots and null text are ignored before the lock is taken. The text is cut to
// kLabelSize-1 characters and always ends with a terminator.
void LabelTable::set(int screen, int slot, const char* text) {
  if (!ValidSlot(screen, slot) || !text) return;
  std::lock_guard l(mu_);
  char* d = s_[screen].labels[slot];
  size_t n = strnlen(text, kLabelSize - 1);
  memcpy(d, text, n);
  d[n] = '\0';
}

void LabelTable::setf(int screen, int slot, const char* fmt, ...) {
  // vsnprintf truncates to 63 characters, and set then cuts the text again to the label size.
  char b[64];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(b, sizeof b, fmt, ap);
  va_end(ap);
  set(screen, slot, b);
}

void LabelTable::setFlags(int screen, uint8_t flags) {
  if (screen < 0 || screen >= kLabelScreens) return;
  std::lock_guard l(mu_);
  s_[screen].flags = flags;
}

// The result is a copy made under the lock, so a painter never sees half of an update. An
// out-of-range screen gives default labels.
ScreenLabels LabelTable::copy(int screen) const {
  if (screen < 0 || screen >= kLabelScreens) return {};
  std::lock_guard l(mu_);
  return s_[screen];
}

void LabelTable::clear() {
  std::lock_guard l(mu_);
  for (auto& s : s_) s = ScreenLabels{};
}

void GetLblInterface(int type, char* dst, size_t dstSize) {
  // On bad arguments dst is left as the caller set it.
  if (type < 0 || type >= iface::Count || !dst || dstSize == 0) return;
  snprintf(dst, dstSize, "%s", MODEwork[type]);
}

const char* AttText(int idx) { return (idx >= 0 && idx < 4) ? AttVectStr[idx] : "?"; }

void SetAttenuatorLabel(Works& w) {
  if (w.screen != scr::Main) return;
  // Bypass shows the stand-by text in place of the dB value.
  if (w.ampBypassed == 1)
    Novamenu.setf(scr::Main, Lower(2), "  %s", AttVectStr[4]);
  else
    Novamenu.setf(scr::Main, Lower(2), "  %sdB", AttText(w.attenuatorIndex));
}

void SetModeWorkLabel(Works& w) {
  if (w.screen != scr::Main) return;
  Novamenu.setf(scr::Main, Lower(1), "BANK%i", w.bank.load());
}

void LabelByPassATU(Works& w) {
  if (w.screen != scr::Tuner) return;
  Novamenu.set(scr::Tuner, Lower(4), w.atuBypassed ? "   ByP" : "   On");
}

void LabelSAVEATU(Works& w) {
  if (w.screen != scr::SaveTune) return;
  Novamenu.setf(scr::SaveTune, Lower(2), "   %i", w.saveBank.load());
  Novamenu.setf(scr::SaveTune, Lower(3), "     %i", w.saveAnt.load() + 1);
}

void LblCOPY(Works& w) {
  if (w.screen != scr::CopyBank) return;
  Novamenu.setf(scr::CopyBank, Lower(2), "    %i", w.copyFrom.load());
  Novamenu.setf(scr::CopyBank, Lower(3), "    %i", w.copyTo.load());
}

void LblRESET(Works& w) {
  if (w.screen != scr::ResetBank) return;
  // A resetBank equal to bankCount stands for every bank.
  if (w.resetBank == w.bankCount)
    Novamenu.set(scr::ResetBank, Lower(2), "  ALL");
  else
    Novamenu.setf(scr::ResetBank, Lower(2), "    %i", w.resetBank.load());
}

void LblMenuAntenna(Works& w) {
  if (w.screen != scr::MemoryTable) return;
  char name[8] = "";
  GetLblInterface(w.interfaceType, name, sizeof name);
  Novamenu.set(scr::MemoryTable, Lower(2), name);
}

void ImpostaLblManuale(Works& w) {
  if (w.screen != scr::ManualTune) return;
  const TuneSetting t = ReadTune(w);  // one load: L, C and side of the same word
  Novamenu.setf(scr::ManualTune, Lower(3), "     %u", static_cast<unsigned>(t.l));
  Novamenu.setf(scr::ManualTune, Lower(5), "     %u", static_cast<unsigned>(t.c));
  // Mode 1 is shown as CL and mode 2 as LC. Any other mode is shown as ByP.
  Novamenu.set(scr::ManualTune, Lower(1), t.mode == 1 ? "CL" : t.mode == 2 ? "LC" : "ByP");
}

void RefreshLiveLabels(Works& w) {
  int screen = w.screen;
  if (screen == scr::Tuner && w.atuInstalled >= 0) {
    // The running-tune label sits under button 2 when fine tune is requested and under button 3
    // otherwise. SetTunerLabel makes the same choice.
    int button = w.fineTuneRequested ? 2 : 3;
    Novamenu.set(scr::Tuner, Lower(button), w.tuneState ? "    On" : "   Off");
  }
  if (screen == scr::Main) {
    Novamenu.setf(scr::Main, Lower(3), "     %d", w.antennaIndex.load() + 1);
    SetAttenuatorLabel(w);
    SetModeWorkLabel(w);
    Novamenu.setf(scr::Main, Lower(6), "    %d", w.viewType.load());
  }
  // These helpers check the current screen themselves, so only the one for the screen shown writes
  // anything.
  LblCOPY(w);
  LblRESET(w);
  LabelSAVEATU(w);
  ImpostaLblManuale(w);
  LabelByPassATU(w);
  LblMenuAntenna(w);
}

namespace {
struct InitRow {
  int screen;
  // text[i] goes to slot i of the screen.
  const char* text[12];
  uint8_t flags;
};
}  // namespace

void InitLabels(Works& w) {
  static const InitRow rows[] = {
      {1, {" BACK ", " ", "  ", " ", "    UP", " ", "  DOWN", " ", " ", " ", "  ENTER", " "}, 0},
      {2, {" ", " ", " < ", " ", "   > ", " ", "      - ", " ", "     + ", " ", "  ENTER", " "}, 0},
      {3, {" BACK ", " ", " TUNE F", "   Off", " TUNE C", "   Off", "   ATU", " ", "   ", " ", "MANUAL", "Tune"}, 0},
      {4, {" BACK ", " ", " down L", " ", "   up L", " ", " down C", " ", "   up C", " ", "STARTTX", " "}, 0x01},
      {6, {" BACK", " ", " INTERF", " ", "    UP", " ", "  DOWN", " ", "   UTIL", " ", " ENTER", " "}, 0},
      {7, {"BACK", " ", "  <", " ", "    >", " ", "  + ", " ", " - ", " ", "SAVE", " "}, 0},
      {8, {"  ESC", " ", "  BANK", "   %i", "   ANT", "     %i", " ", " ", " ", " ", "   SAVE", " "}, 0},
      {9, {"BACK", " ", "  COPY", " ", "   RESET", " ", "  ", " ", " ", " ", " ", " "}, 0},
      {10, {"BACK", " ", " ORIGIN", " ", "  DEST", " ", "  ", " ", " ", " ", " START", "COPY"}, 0},
      {11, {"BACK", " ", " BANK", " ", "  ", " ", "  ", " ", " ", " ", " START", "RESET"}, 0},
      {12, {" ESC", " ", "    UP", " ", "  DOWN", " ", " ", " ", "Enable", " ", "Disable", " "}, 0},
      {13, {"BACK", " ", " ", " ", "  ", " ", "  ", " ", " ", " ", " ", " "}, 0},
  };
  // Screens 0 and 5 are not in the table. Screen 0 is filled below from live values.
  for (const auto& r : rows) {
    for (int i = 0; i < kLabelsPerScreen; ++i) Novamenu.set(r.screen, i, r.text[i]);
    Novamenu.setFlags(r.screen, r.flags);
  }
  int att = w.attenuatorIndex;
  Novamenu.set(scr::Main, Upper(1), "  MEM");
  Novamenu.setf(scr::Main, Lower(1), "BANK %i", w.bank.load());
  Novamenu.set(scr::Main, Upper(2), " IN-ATT");
  // An attenuator index outside 0..3 shows the first step's text.
  Novamenu.setf(scr::Main, Lower(2), "%sdB", (att >= 0 && att < 4) ? AttVectStr[att] : AttVectStr[0]);
  Novamenu.set(scr::Main, Upper(3), "   ANT");
  Novamenu.setf(scr::Main, Lower(3), "%d", w.antennaIndex.load() + 1);
  Novamenu.set(scr::Main, Upper(4), "  TUNE");
  Novamenu.set(scr::Main, Lower(4), " ");
  Novamenu.set(scr::Main, Upper(5), "   SET");
  Novamenu.set(scr::Main, Lower(5), " ");
  Novamenu.set(scr::Main, Upper(6), "   VIEW ");
  Novamenu.set(scr::Main, Lower(6), " 1 ");
  Novamenu.setFlags(0, 0x21);
  Novamenu.setf(scr::SaveTune, Lower(2), "   %i", w.saveBank.load());
  Novamenu.setf(scr::SaveTune, Lower(3), "     %i", w.saveAnt.load() + 1);
}

void SetTunerLabel(Works& w, TunerLabel which, const char* text) {
  switch (which) {
    case TunerLabel::TuneOff:  // the running-tune label of the tuner screen
      // This uses the same slot choice as RefreshLiveLabels, so both write the same label.
      Novamenu.set(scr::Tuner, Lower(w.fineTuneRequested ? 2 : 3), text);
      break;
    case TunerLabel::AntennaAuto:  // under ANT on the main screen
      Novamenu.set(scr::Main, Lower(3), text);
      break;
    case TunerLabel::AmpBypass:  // under IN-ATT on the main screen
      Novamenu.set(scr::Main, Lower(2), text);
      break;
    case TunerLabel::TuneMode:  // network mode on the manual-tune screen
      // The network-mode label is written only while the manual-tune screen is shown.
      if (w.screen == scr::ManualTune) Novamenu.set(scr::ManualTune, Lower(1), text);
      break;
  }
}
