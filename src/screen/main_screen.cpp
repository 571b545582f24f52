/*
 * Paints the lower part of the screen from the shared Works state. DrawParameters picks one page:
 * the menu strip on the menu screens, a firmware notice, the band-table or filter editor, or the
 * working screen with its status boxes, whose texts come from ComputeStatusBoxes. ViewStatusTX,
 * ViewStatusInfo and DrawError each draw their own element only when the page flags and state
 * allow it. Tables shared with other threads are copied under their mutex first and drawn from the
 * copy.
 */
#include "screen/main_screen.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "amp/errors.h"
#include "core/error_codes.h"
#include "platform/log.h"
#include "core/config_files.h"
#include "core/screen_ids.h"
#include "core/ser_parameters.h"
#include "core/threads.h"
#include "core/works.h"
#include "gfx/framebuffer.h"
#include "gfx/text.h"
#include "platform/clock.h"
#include "screen/status_texts.h"
#include "screen/work_image.h"
#include "tuner/tune_word.h"
#include "ui/button_bar.h"
#include "amp/temperature.h"
#include "ui/labels.h"
#include "ui/lan_params.h"
#include "ui/menu.h"

namespace {

// Draws s with putString at (x, y) in the given colour; slot is passed through as putString's
// first argument.
void Text(Works& w, int slot, int x, int y, const std::string& s, uint8_t r, uint8_t g, uint8_t b) {
  putString(slot, x, y, s.c_str(), r, g, b, w.fb, 0, 0, 0, 0);
}
// Right-aligns s so it ends at xRight, by starting it its measured width earlier.
void RightText(Works& w, int slot, int xRight, int y, const std::string& s, uint8_t r, uint8_t g, uint8_t b) {
  Text(w, slot, xRight - getStringSpace(slot, s.c_str()), y, s, r, g, b);
}
using platform::Format;

const char* ModeText(int mode) { return mode == 1 ? "CL" : mode == 2 ? "LC" : "ByP"; }

// The parameter strip of the menu pages: previous, current and next item.
void DrawMenuStrip(Works& w) {
  FrameBuffer* fb = w.fb;
  const bool statusPage = w.statusFlags & pageflag::StatusInfo;
  const int shift = statusPage ? 50 : 0;
  for (int y = 285 + shift; y <= 364 + shift; ++y) {
    // Rows 311 to 339 get the lighter grey 80, the band behind the current item at y 335; the rest
    // of the strip is grey 40.
    uint8_t g = (y > 310 + shift && y < 340 + shift) ? 80 : 40;
    DrawHorizontalLine(1, y, 800, g, g, g, fb, 0);
  }
  int cur = w.menuItem;
  // An out-of-range item falls back to item 0, so cur itself stays inside the menu table.
  if (cur < 0 || cur >= kMenuItems) cur = 0;
  const int items[3] = {PrevMenuItem(cur), cur, NextMenuItem(cur)};
  const int ys[3] = {305 + shift, 335 + shift, 360 + shift};
  const bool editing = w.screen == scr::MenuEdit;
  for (int i = 0; i < 3; ++i) {
    const MenuItem& m = menuPar[items[i]];
    const bool current = i == 1;
    // Only the current item shows its selected sub-parameter; the neighbours show sub 0, and an
    // out-of-range sub also becomes 0.
    int sub = current ? w.menuSub.load() : 0;
    if (sub < 0 || sub >= m.subCount) sub = 0;
    char value[64] = "";
    LoadParameterMenu(w, value, sizeof value, items[i], sub);
    const int slot = current ? 7 : 1;
    const uint8_t r = current ? 255 : 250, g = current ? 255 : 150, b = current ? 255 : 0;
    Text(w, slot, 20, ys[i], Format("%d -", m.id), r, g, b);
    Text(w, slot, 70, ys[i], m.group, r, g, b);
    Text(w, slot, 350, ys[i], m.subs[sub].label, r, g, b);
    // Neighbours are orange in slot 11; the current item is white in slot 0 while browsing and in
    // slot 7 while editing.
    if (!current) {
      RightText(w, 11, 790, ys[i], value, 250, 150, 0);
    } else if (!editing) {
      RightText(w, 0, 790, ys[i], value, 255, 255, 255);
    } else if (!m.subs[sub].isAddress) {
      RightText(w, 7, 790, ys[i], value, 250, 250, 250);
    } else {
      // The octet being edited in white between the others in orange.
      int sel = items[i] - 18;
      int octet = LanCursorAt(sel).load();
      if (octet < 0 || octet > 3) octet = 3;
      LanAddress& a = LanAddressAt(sel);
      std::string before, mid, after;
      for (int k = 0; k < 4; ++k) {
        std::string o = std::to_string(a.octets[k].load());
        if (k < octet) before += o + ".";
        else if (k == octet) mid = o;
        else after += "." + o;
      }
      // An empty end piece is measured and drawn as one space.
      if (before.empty()) before = " ";
      if (after.empty()) after = " ";
      int wAfter = getStringSpace(7, after.c_str());
      int wMid = getStringSpace(7, mid.c_str());
      int wBefore = getStringSpace(7, before.c_str());
      // Drawn right to left from x 790, each piece placed by the widths of the pieces to its
      // right.
      Text(w, 7, 790 - wAfter, ys[i], after, 250, 150, 0);
      Text(w, 7, 790 - wAfter - wMid, ys[i], mid, 250, 250, 250);
      Text(w, 7, 790 - wAfter - wMid - wBefore, ys[i], before, 250, 150, 0);
    }
  }
}

void DrawUpdateMessage(Works& w) {
  std::string s;
  // A running update or availability 1 shows progress, or the error code when updateError is set;
  // availability 2 asks for firmware of the required version first.
  if (w.updateRunning || w.updateAvailable == 1) {
    int e = w.updateError;
    s = e ? Format("Update UI error %i ", e) : "Update UI in progress: Wait for reset (max 5 min)";
  } else if (w.updateAvailable == 2) {
    s = Format("UI update: please first update the FW version at %d.%d", w.fwRequiredMajor.load(),
            w.fwRequiredMinor.load());
  } else {
    s = "UI is running last version";
  }
  Text(w, 8, 5, 400, s, 250, 250, 250);
}

void DrawBandEditor(Works& w) {
  char iface[8] = "";
  GetLblInterface(w.interfaceType, iface, sizeof iface);
  Text(w, 0, 100, 50, Format(" Memory Table Bank %i - Interface: %s", w.bank.load(), iface), 250, 150, 0);
  Text(w, 8, 50, 100, "N     Band     Pwr    Att(dB)  AmpEnable    Ant       Atu", 250, 250, 250);
  // The rows are copied under bandMutex and drawn from the copy, so the lock is not held while
  // text is drawn; at most kBandRows rows are shown.
  BandRow rows[kBandRows];
  int count;
  {
    std::lock_guard l(w.bandMutex);
    count = std::min<int>(w.bandCount, kBandRows);
    for (int i = 0; i < count; ++i) rows[i] = w.bandTable[i];
  }
  const int curRow = w.bandEditRow, curCol = w.antennaTableColumn;
  static const int colX[5] = {170, 250, 350, 470, 540};
  for (int i = 0; i < count; ++i) {
    const BandRow& r = rows[i];
    int y = 130 + 22 * i;
    // One byte longer and zeroed, so the copy ends with a terminator even when the name fills
    // r.name.
    char name[sizeof r.name + 1] = {};
    memcpy(name, r.name, sizeof r.name);
    // Drive power under 0.1 shows as ---; the Atu column shows Off when atuBypass is 1.
    std::string cells[5] = {
        r.drivePower < 0.1f ? std::string("---") : Format("%2.1f", r.drivePower),
        AttText(r.attenuator),
        r.ampEnable == 1 ? "On" : "Off",
        Format("%x", r.antenna),
        r.atuBypass == 1 ? "Off" : "On",
    };
    // The row being edited is orange and its selected column red in slot 7.
    bool rowSel = i == curRow;
    uint8_t cr = 250, cg = rowSel ? 150 : 250, cb = rowSel ? 0 : 250;
    Text(w, 8, 50, y, Format("%d", i + 1), cr, cg, cb);
    Text(w, 8, 90, y, name, cr, cg, cb);
    for (int c = 0; c < 5; ++c) {
      if (rowSel && c == curCol)
        Text(w, 7, colX[c], y, cells[c], 255, 0, 0);
      else
        Text(w, 8, colX[c], y, cells[c], cr, cg, cb);
    }
  }
}

void DrawFilterEditor(Works& w) {
  Text(w, 0, 250, 50, "FILTER SETTINGS", 250, 150, 0);
  Text(w, 8, 50, 100, "N    Start (Hz)                 Stop(Hz)                   Enabled", 250, 250, 250);
  FilterRow rows[8];
  {
    // Filter rows are copied under tablesMutex; start and stop are shown truncated to whole hertz.
    std::lock_guard l(w.tablesMutex);
    for (int i = 0; i < 8; ++i) rows[i] = w.filters[i];
  }
  int sel = w.filterRow;
  for (int i = 0; i < 8; ++i) {
    int y = 130 + 22 * i;
    bool s = i == sel;
    uint8_t r = 250, g = s ? 150 : 250, b = s ? 0 : 250;
    Text(w, 8, 50, y, Format("%d", i + 1), r, g, b);
    Text(w, 8, 90, y, Format("%d", static_cast<int>(rows[i].start)), r, g, b);
    Text(w, 8, 290, y, Format("%d", static_cast<int>(rows[i].stop)), r, g, b);
    Text(w, 8, 490, y, rows[i].enabled ? "On" : "Off", r, g, b);
  }
}

void DrawWorkingScreen(Works& w) {
  FrameBuffer* fb = w.fb;
  // Raw readings, tune setting and frequency are drawn in red, only while debug output is enabled.
  if (w.enableDebug) {
    const TuneSetting tune = ReadTune(w);
    Text(w, 8, 15, 245,
         Format("PW %04d FWD %04d REFL %04d  (%X)", w.rawIn.load(), w.rawFwd.load(), w.rawRefl.load(),
             w.tinyReplies[3].load()),
         250, 0, 0);
    Text(w, 8, 510, 245,
         Format("freq %lu L%i,C%i,%s", static_cast<unsigned long>(w.amplifierFrequency.load()), tune.l, tune.c,
             ModeText(tune.mode)),
         250, 0, 0);
    Text(w, 8, 345, 165, Format("SWR:%02.02f", w.swr.load()), 250, 0, 0);
    Text(w, 8, 550, 135, Format("PWR IN:%02.01f", w.inPower.load()), 250, 0, 0);
  }
  StatusBoxes s = ComputeStatusBoxes(w);
  if (!s.notice.empty()) Text(w, 8, 5, 350, s.notice, 250, 250, 250);

  // Seven boxes across y 278 to 303; texts[i] goes into box i, with the text inset about ten
  // pixels.
  static const int boxFrom[7] = {1, 115, 265, 405, 525, 605, 715};
  static const int boxTo[7] = {110, 260, 400, 520, 600, 710, 799};
  static const int textX[7] = {10, 125, 275, 415, 535, 615, 725};
  for (int i = 0; i < 7; ++i) DrawRect(fb, boxFrom[i], 278, boxTo[i], 303, 200, 200, 200);
  const std::string* texts[7] = {&s.interfaceName, &s.coax, &s.band, &s.att, &s.ant, &s.atu, &s.remote};
  for (int i = 0; i < 7; ++i) {
    // Only the remote box can turn red, and only when remoteRed is set; the others are blue.
    bool red = i == 6 && s.remoteRed;
    Text(w, 8, textX[i], 298, *texts[i], red ? 250 : 0, red ? 0 : 200, red ? 0 : 255);
  }
  DrawRect(fb, 1, 307, 400, 332, 100, 100, 100);
  DrawRect(fb, 405, 307, 799, 332, 100, 100, 100);
  Text(w, 8, 10, 327, s.temperatures, 0, 200, 0);
  Text(w, 8, 415, 327, s.voltage, 0, 200, 0);
}

}  // namespace

// Names are cut at their first zero byte or at the array end, whichever comes first; at most
// kBandRows rows are returned.
std::vector<BandSpan> BandSpans(Works& w) {
  std::vector<BandSpan> v;
  std::lock_guard l(w.bandMutex);
  int n = std::min<int>(w.bandCount, kBandRows);
  v.reserve(n);
  for (int i = 0; i < n; ++i) {
    const BandRow& r = w.bandTable[i];
    v.push_back({std::string(r.name, strnlen(r.name, sizeof r.name)), static_cast<uint32_t>(r.lowHz),
                 static_cast<uint32_t>(r.highHz)});
  }
  return v;
}

// Each box text comes from the status_texts helpers applied to the current fields; the band box
// needs the band list, so this takes bandMutex through BandSpans.
StatusBoxes ComputeStatusBoxes(Works& w) {
  StatusBoxes s;
  char iface[8] = "";
  GetLblInterface(w.interfaceType, iface, sizeof iface);
  s.interfaceName = iface;
  s.coax = CoaxBoxText(w.rxAntenna > 0);
  s.band = BandBoxText(w.frequency, BandSpans(w));
  s.att = AttBoxText(w.ampBypassed == 1, w.attenuatorIndex);
  s.ant = AntBoxText(w.antennaIndex);
  s.atu = AtuBoxText(w.atuBypassed != 0);
  s.remote = w.remoteMode ? "Remote" : "Local";
  s.remoteRed = w.remoteMode && w.wsActive;
  s.notice = NoticeText(w.noticeFlags);
  s.temperatures = TemperatureLineText(w.temp1, w.temp2, w.cpuTemp, w.tempMode == 1);
  // The voltage is derived from tiny reply 3, the same reply the debug line shows raw.
  s.voltage = VoltageLineText(CalvTensVadcAmp(w, w.tinyReplies[3]), CurrentAmps(w.currentRaw), w.ampType == '1');
  return s;
}

void DrawParameters(Works& w) {
  if (!w.fb) return;
  int screen = w.screen;
  uint8_t flags = w.statusFlags;
  // Order of precedence: menu screens, then the firmware notice for serviceFlags value 4, then the
  // band editor (flags bit 2), the filter editor (bit 4), nothing when flags is exactly 1, and any
  // other value, 0 included, gets the working screen.
  if (screen == scr::MenuList || screen == scr::MenuEdit) {
    DrawMenuStrip(w);
    if (w.noticeFlags & keyflag::UpdateRunning) DrawUpdateMessage(w);
    return;
  }
  if (w.serviceFlags & 4) {
    Text(w, 8, 10, 400, "FW UPDATE: please update firmware with FlashMagic and then reset hardware", 250, 250,
         250);
    return;
  }
  if (flags & 2) return DrawBandEditor(w);
  if (flags & 4) return DrawFilterEditor(w);
  if (flags == 1) return;
  DrawWorkingScreen(w);
}

void ViewStatusTX(Works& w) {
  FrameBuffer* fb = w.fb;
  int view = w.viewType;
  // Drawn only on the meter views 1 to 3, off the status, memory-table and filter pages, and only
  // while bit 0 of ampStatus2 is set.
  if (!fb || view < 1 || view > 3 || (w.statusFlags & (pageflag::StatusInfo | pageflag::MemoryTable | pageflag::Filters)) || !(w.ampStatus2 & 1)) return;
  DrawHorizontalLine(375, 175, 431, 250, 0, 0, fb, 0);
  CopyRunDown(fb, 375, 430, 175, 209);
  Text(w, 8, 390, 200, "TX", 255, 255, 255);
}

void ViewStatusInfo(Works& w) {
  if (!w.fb || !(w.statusFlags & pageflag::StatusInfo)) return;
  if (!ThreadRunning(ThreadId::Serial)) {
    // A missing link would otherwise be retried (and logged) 25 times a second.
    static std::atomic<int64_t> lastTry{-100000};
    int64_t now = platform::NowMs();
    if (now - lastTry.load() >= 5000) {
      lastTry = now;
      StartThreadPAX(w);
    }
  }
  const bool f = w.tempMode == 1;
  // T converts to Fahrenheit only in Fahrenheit mode, and unit names the matching degree unit.
  auto T = [f](double c) { return f ? ConversionCelsius_to_Fahrenheit(c) : c; };
  const char* unit = f ? "\xC2\xB0""F" : "\xC2\xB0""C";
  auto row = [&](int y, const char* label, const std::string& value) {
    if (label) Text(w, 8, 5, y, label, 255, 255, 255);
    Text(w, 8, 180, y, value, 255, 255, 255);
  };
  std::string serial = w.eeSerial.get();
  // At most the first 8 characters; substr takes a shorter text whole.
  std::string suffix = w.eeText1.get().substr(0, 8);
  row(110, "VERSION",
      Format("SW ver. %s, FW ver. %s, HW ver. %s", w.swVersion, w.fwVersion.get().c_str(), w.hwVersion.get().c_str()));
  row(132, "SN",
      Format("%s (%s), TYPE: %s, MAXPOWER: %s", serial.c_str(), suffix.c_str(), w.marketType == '1' ? "USA" : "EU",
          w.ampType == '1' ? "120W" : "60W"));
  row(154, "POWER",
      Format("FWD:%02.01f, RFL:%02.01f , PW:%02.01f, SWR:%02.01f", w.forwardPower.load(), w.reflPower.load(),
          w.inPower.load(), w.swr.load()));
  bool extio = ThreadRunning(ThreadId::Serial);
  // While the Serial thread runs, f1 is w.frequency, otherwise amplifierFrequency; the link's own
  // report follows in brackets.
  long f1 = extio ? static_cast<long>(w.frequency.load()) : static_cast<long>(w.amplifierFrequency.load());
  SerParameters sp;
  getParameters(sp, w);  // the frequency the EXT IO link itself reported (0 before any)
  row(176, "FREQUENCY", Format("%ldHz(%ld)", f1, static_cast<long>(sp.currentFreq)));
  double amps = CurrentAmps(w.currentRaw);
  if (f)
    row(198, "TEMPERATURE",
        Format("Current:%05.01fA (%05.01f), Tbrd:%04.02f%s, Thsk:%04.02f%s", amps, static_cast<double>(w.currentRaw),
            T(w.temp1), unit, T(w.temp2), unit));
  else
    row(198, "TEMPERATURE",
        Format("Current:%05.01fA (%05.01f), Tbrd:%04.02f%s, Thsk:%04.02f%s", amps, static_cast<double>(w.currentRaw),
            w.temp1.load(), unit, w.temp2.load(), unit));
  row(220, nullptr,
      f ? Format("CPU:%4.01f%s, GPU:%4.01f%s", T(w.cpuTemp), unit, T(w.cpuTemp2), unit)
        : Format("CPU:%2.01f%s, GPU:%2.01f%s", w.cpuTemp.load(), unit, w.cpuTemp2.load(), unit));
  row(242, nullptr,
      f ? Format("Set Point Alarm %4.01f%s, FAN: %i%%", T(w.MaxTemperature), unit, w.fanPercent.load())
        : Format("Set Point Alarm %04.02f%s, FAN: %i%%", w.MaxTemperature.load(), unit, w.fanPercent.load()));
  row(264, "LAN", Format("IP:%s, NetMask:%s ", IP.text.get().c_str(), NetMask.text.get().c_str()));
  row(286, nullptr, Format("Gateway:%s, DNS:%s ", Gateway.text.get().c_str(), DNS.text.get().c_str()));
  row(308, "STATUS",
      Format("State 0x%02x 0x%02x,ES:%d,ER:%d", w.ampStatus1.load(), w.ampStatus2.load(), w.retryTotal.load(),
          w.retryStops.load()));
  // The connection line depends only on whether ExtIoSilent is in the error list.
  row(330, nullptr, ExistError(w, errcode::ExtIoSilent) ? "No EXT IO data" : "EXT IO connected");
  row(352, "AMPL",
      Format("ver. %x, V12: %02.01fV, V15: %02.01fV, Vamp: %02.01fV", w.tinyReplies[0].load(),
          CalvTensVadcAmp(w, w.tinyReplies[1]), CalvTensVadcAmp(w, w.tinyReplies[2]),
          CalvTensVadcAmp(w, w.tinyReplies[3])));
  if (w.screen == scr::StatusInfo) Text(w, 8, 300, 400, w.clockText.get(), 255, 255, 255);
}

void DrawTastoErrore(Works& w, int x0, int x1, const ErrorView& e) {
  FrameBuffer* fb = w.fb;
  if (!fb) return;
  // Bit 0 of the flags marks an alarm: a red-orange fill instead of orange, inside a white frame.
  bool alarm = e.flags & 1;
  DrawHorizontalLine(x0, 370, x1, alarm ? 255 : 250, alarm ? 30 : 150, 0, fb, 0);
  CopyRunDown(fb, x0, x1 - 1, 370, 414);
  DrawLine(x0, 370, x0, 415, 255, 255, 255, fb, 0);
  DrawLine(x1, 370, x1, 415, 255, 255, 255, fb, 0);
  DrawHorizontalLine(x0, 370, x1, 255, 255, 255, fb, 0);
  DrawHorizontalLine(x0, 415, x1, 255, 255, 255, fb, 0);
  Text(w, 10, x0 + 4, 390, e.line1, 250, 250, 250);
  Text(w, 10, x0 + 4, 410, e.line2, 250, 250, 250);
}

void DrawError(Works& w) {
  // Only on the plain working screen, with no page flag set.
  if (!w.fb || w.statusFlags != 0) return;
  static const int from[6] = {5, 133, 266, 399, 532, 665};
  static const int to[6] = {130, 263, 396, 529, 662, 795};
  std::vector<ErrorView> list = ErrorListSnapshot(w);  // oldest first
  int n = static_cast<int>(list.size());
  int shown = n < 6 ? n : 6;
  // The oldest shown sits in the rightmost box, the newest in the leftmost used one.
  for (int k = 0; k < shown; ++k) {
    // Example: 8 errors show list[2] to list[7], list[2] in box 5 and list[7] in box 0; with 3
    // errors boxes 5 to 3 are used and 0 to 2 stay empty.
    const ErrorView& e = list[n - shown + k];
    int box = 5 - k;
    DrawTastoErrore(w, from[box], to[box], e);
  }
}
