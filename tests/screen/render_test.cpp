// One whole main-screen frame of a known state, checked pixel for pixel against a
// reference picture the test builds itself from the drawing primitives and the
// layout coordinates. PAXION_RENDER_DUMP=DIR also writes the frame (over the real
// page picture when PAXION_PICTURE_DIR holds them) as DIR/main_screen.png.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <thread>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "amp/errors.h"
#include "gfx/framebuffer.h"
#include "gfx/png_image.h"
#include "gfx/text.h"
#include "png_writer.h"
#include "app/wiring.h"
#include "screen/main_screen.h"
#include "screen/status_frame.h"
#include "screen/work_image.h"
#include "platform/log.h"
#include "ui/button_bar.h"
#include "ui/labels.h"
#include "screen/grid.h"
#include "screen/metering.h"
#include "screen/meters.h"
#include "screen/timer_loop.h"
#include "support/works_fixture.h"
#include "ui/menu.h"

namespace {

void LoadFonts() { gfx::LoadScreenFonts(true); }

void FillBackground(FrameBuffer* fb) {
  for (int y = 0; y < fb->height; ++y) DrawHorizontalLine(0, y, fb->width, 30, 60, 90, fb, 1);
}

void Put(FrameBuffer* fb, int slot, int x, int y, const char* s, uint8_t r, uint8_t g, uint8_t b) {
  putString(slot, x, y, s, r, g, b, fb, 0, 0, 0, 0);
}

void Needle(FrameBuffer* fb, int px, float v, int steps, uint8_t r) {
  NeedleTip t = NeedleTipFor(px, NeedleAngle(v, steps));
  for (int dx = -1; dx <= 1; ++dx) DrawLine(px + dx, 260, t.x, t.y, r, 0, 0, fb, 0);
}

struct KnownState {
  TestWorks w;
  FrameBuffer* fb;
  KnownState() {
    platform::SetTraceEnabled(false);
    platform::SetSyslogEnabled(false);
    fb = gfx::fbCreateInMemory(800, 480, 4);
    w->fb = fb;
    InitGrid();
    w->screen = 0;
    w->viewType = 1;
    w->ampType = '0';
    w->bank = 1;
    w->attenuatorIndex = 1;
    w->antennaIndex = 0;
    w->ampBypassed = 0;
    w->atuBypassed = 0;
    w->interfaceType = 0;
    w->frequency = 7150000;
    w->forwardPower = 30;
    w->reflPower = 3;
    w->peakPower = 45;
    w->enablePwrPeak = 1;
    w->temp1 = 35;
    w->temp2 = 40;
    w->cpuTemp = 50;
    w->tinyReplies[3] = 100;
    w->currentRaw = 1000;
    w->lanText.set("192.168.1.10");
    w->clockText.set("2026-01-01 12:00:00");
    w->errorsMuted = 0;
    {
      std::lock_guard l(w->bandMutex);
      snprintf(w->bandTable[0].name, sizeof w->bandTable[0].name, "40m");
      w->bandTable[0].lowHz = 7000000;
      w->bandTable[0].highHz = 7300000;
      w->bandCount = 1;
    }
    InitMenuNova(*w);
    AddErrore(*w, 1);   // alarm colour
    AddErrore(*w, 12);  // warning colour, newest
    WirePagePainters();
  }
  ~KnownState() { gfx::fbRelease(fb); }
};

// The reference: every element at its place, drawn with the primitives.
void DrawReference(FrameBuffer* fb) {
  fbSetBack(fb);
  std::string top = "192.168.1.10 2026-01-01 12:00:00";
  Put(fb, 6, 780 - getStringSpace(6, top.c_str()), 17, top.c_str(), 255, 255, 255);
  // Button bar.
  const int faceFrom[6] = {0, 133, 266, 399, 532, 665}, faceTo[6] = {130, 263, 396, 529, 662, 799};
  for (int y = 420; y <= 479; ++y)
    for (int i = 0; i < 6; ++i) DrawHorizontalLine(faceFrom[i], y, faceTo[i] + 1, 40, 40, 40, fb, 0);
  for (int y : {478, 479}) {
    DrawHorizontalLine(2, y, 129, 250, 150, 0, fb, 0);
    DrawHorizontalLine(667, y, 798, 250, 150, 0, fb, 0);
  }
  const int bFrom[6] = {1, 134, 267, 400, 533, 666}, bTo[6] = {130, 263, 396, 530, 663, 799};
  for (int i = 0; i < 6; ++i) DrawHorizontalLine(bFrom[i], 420, bTo[i] + 1, 120, 120, 120, fb, 0);
  for (int x : {130, 263, 396, 529, 662, 799}) DrawLine(x, 420, x, 479, 120, 120, 120, fb, 0);
  const char* up[6] = {"  MEM", " IN-ATT", "   ANT", "  TUNE", "   SET", "   VIEW "};
  const char* low[6] = {"BANK1", "  2dB", "     1", " ", " ", "    1"};
  const int ux[6] = {20, 143, 276, 409, 542, 675}, lx[6] = {30, 153, 286, 419, 552, 695};
  for (int i = 0; i < 5; ++i) {
    Put(fb, 0, ux[i], 445, up[i], 250, 150, 0);
    Put(fb, 1, lx[i], 472, low[i], 250, 150, 0);
  }
  Put(fb, 0, 690, 445, "RESET", 250, 150, 0);  // an error the user may reset
  Put(fb, 1, 695, 472, " Error ", 250, 150, 0);
  // Status boxes and the temperature and voltage line.
  const int sf[7] = {1, 115, 265, 405, 525, 605, 715}, st[7] = {110, 260, 400, 520, 600, 710, 799};
  const int tx[7] = {10, 125, 275, 415, 535, 615, 725};
  const char* texts[7] = {"Generic", "  Coax:RTX", "Band:40m", "Att 2dB", "Ant 1", "Atu: On", "Local"};
  for (int i = 0; i < 7; ++i) DrawRect(fb, sf[i], 278, st[i], 303, 200, 200, 200);
  for (int i = 0; i < 7; ++i) Put(fb, 8, tx[i], 298, texts[i], 0, 200, 255);
  DrawRect(fb, 1, 307, 400, 332, 100, 100, 100);
  DrawRect(fb, 405, 307, 799, 332, 100, 100, 100);
  Put(fb, 8, 10, 327, "PA1:35.0\xC2\xB0""C   P2:40.0\xC2\xB0""C    CPU:50.0\xC2\xB0""C", 0, 200, 0);
  Put(fb, 8, 415, 327, "PA Voltage: 08.5V       Current: 03.4A", 0, 200, 0);
  // Error boxes: code 1 (oldest) rightmost in the alarm colour, code 12 left of it.
  struct Box {
    int x0, x1;
    uint8_t r, g;
    const char *l1, *l2;
  } boxes[2] = {{665, 795, 255, 30, "HI SWR", "error"}, {532, 662, 250, 150, "Auto Tune", "timeout"}};
  for (const Box& b : boxes) {
    for (int y = 370; y <= 414; ++y) DrawHorizontalLine(b.x0, y, b.x1, b.r, b.g, 0, fb, 0);
    DrawLine(b.x0, 370, b.x0, 415, 255, 255, 255, fb, 0);
    DrawLine(b.x1, 370, b.x1, 415, 255, 255, 255, fb, 0);
    DrawHorizontalLine(b.x0, 370, b.x1, 255, 255, 255, fb, 0);
    DrawHorizontalLine(b.x0, 415, b.x1, 255, 255, 255, fb, 0);
    Put(fb, 10, b.x0 + 4, 390, b.l1, 250, 250, 250);
    Put(fb, 10, b.x0 + 4, 410, b.l2, 250, 250, 250);
  }
  // Meters: black peak needles over the red value needles (on the right meter the
  // peak sits on its value and must hide it); labels and caption.
  Needle(fb, 210, 30, 60, 255);
  Needle(fb, 590, 3, 60, 255);
  Needle(fb, 210, 45, 60, 0);
  Needle(fb, 590, 3, 60, 0);
  Put(fb, 8, 155, 160, "FORWARD", 0, 0, 0);
  Put(fb, 8, 180, 180, "30.0W", 0, 0, 0);
  Put(fb, 8, 535, 160, "REFLECTED", 0, 0, 0);
  Put(fb, 8, 565, 180, "3.0W", 0, 0, 0);
  Put(fb, 4, (758 - 70) / 2 + 70 - 75, 60 - 17 / 2, "7.150MHz", 0, 0, 0);
}

}  // namespace

TEST(MainScreenRender, KnownStateMatchesTheReference) {
  LoadFonts();
  KnownState k;
  FillBackground(k.fb);
  TimerState st;
  TimerDrawFrame(*k.w, st);
  std::vector<uint8_t> frame(k.fb->screen, k.fb->screen + k.fb->memSize);

  DrawReference(k.fb);
  std::vector<uint8_t> ref(k.fb->drawBuffer, k.fb->drawBuffer + k.fb->memSize);
  size_t diff = 0, first = 0;
  for (size_t i = 0; i < frame.size(); ++i)
    if (frame[i] != ref[i] && diff++ == 0) first = i;
  EXPECT_EQ(diff, 0u) << "first difference at x " << (first % k.fb->lineLength) / 4 << " y "
                      << first / k.fb->lineLength;

  if (const char* dir = getenv("PAXION_RENDER_DUMP")) {
    // Over the real picture, for a look by eye.
    if (const char* pics = getenv("PAXION_PICTURE_DIR")) {
      std::string cwd = std::filesystem::current_path();
      std::filesystem::current_path(pics);
      getPng(k.fb, "img1", 0, 0, 1);
      std::filesystem::current_path(cwd);
    }
    TimerDrawFrame(*k.w, st);
    std::vector<uint8_t> rgba;
    for (size_t i = 0; i < k.fb->memSize; i += 4) {
      rgba.insert(rgba.end(), {k.fb->screen[i + 2], k.fb->screen[i + 1], k.fb->screen[i], 255});
    }
    WriteTestPng(std::string(dir) + "/main_screen.png", 800, 480, 6, 8, rgba);
  }
}

TEST(MainScreenRender, PeakRecordTakesTheReadingBeyondFullScale) {
  LoadFonts();
  KnownState k;
  k.w->peakPower = 90;  // a 60 W scale: the value needle stops at 60, the peak does not
  k.w->forwardPower = 80;
  MeterState m;
  DrawMeters(*k.w, m);
  EXPECT_FLOAT_EQ(m.peakLeft.value, 90.0f);
  EXPECT_FLOAT_EQ(m.angleLeft, NeedleAngle(60, 60));
  k.w->peakPower = 95;
  DrawMeters(*k.w, m);
  EXPECT_FLOAT_EQ(m.peakLeft.value, 95.0f);
  EXPECT_FLOAT_EQ(m.peakAngleLeft, NeedleAngle(95, 60));
}

TEST(MainScreenRender, StatusBoxesOfAStateAndTheTxLamp) {
  LoadFonts();
  KnownState k;
  k.w->frequency = 27000000;
  k.w->ampBypassed = 1;
  k.w->remoteMode = 1;
  k.w->wsActive = 1;
  k.w->ampType = '1';
  k.w->tinyReplies[3] = 255;
  StatusBoxes s = ComputeStatusBoxes(*k.w);
  EXPECT_EQ(s.band, "NOPA");
  EXPECT_EQ(s.att, "Att StdBy");
  EXPECT_EQ(s.remote, "Remote");
  EXPECT_TRUE(s.remoteRed);
  EXPECT_EQ(s.voltage.substr(0, 17), "PA Voltage: 63.8V");  // the 120 W model shows any voltage

  // TX lamp only while the amplifier transmits, in a needle view, with no page open.
  FillBackground(k.fb);
  fbSetBack(k.fb);
  k.w->ampStatus2 = 1;
  ViewStatusTX(*k.w);
  uint8_t* p = k.fb->drawBuffer + 180 * k.fb->lineLength + 380 * 4;
  EXPECT_EQ(p[2], 250);
  EXPECT_EQ(p[1], 0);
  fbSetBack(k.fb);
  k.w->statusFlags = 1;
  ViewStatusTX(*k.w);
  EXPECT_EQ(p[2], 30);  // the background stays
}

// The timer paints while the key thread changes screens, labels, the view and the
// error list, and draws frames of its own: run under the thread sanitizer, this
// catches any unguarded sharing; every frame shown is one whole frame.
TEST(MainScreenRender, DrawingFromTwoThreads) {
  LoadFonts();
  KnownState k;
  FillBackground(k.fb);
  std::atomic<bool> stop{false};
  std::thread keys([&] {
    for (int i = 0; !stop; ++i) {
      k.w->screen = (i % 3);
      k.w->menuItem = i % kMenuItems;
      k.w->viewType = 1 + i % 5;
      k.w->statusFlags = (i % 7 == 0) ? 1 : 0;
      Novamenu.setf(0, 1, "BANK %d", i);
      if (i % 2) AddErrore(*k.w, i % 27); else DeleteErrore(*k.w, (i + 13) % 27);
      char status[64];
      CreaBufferDiStato(*k.w, status);
      if (i % 50 == 0) SetWorkImg(*k.w);  // no picture here: logged, the frame goes on
      std::lock_guard l(k.fb->drawMutex);  // a page of the key thread: one whole frame
      fbSetBack(k.fb);
      DrawHorizontalLine(0, 0, 800, 1, 2, 3, k.fb, 0);
      fbRealize(k.fb);
    }
  });
  TimerState st;
  for (int i = 0; i < 60; ++i) {
    TimerDrawFrame(*k.w, st);
    std::lock_guard l(k.fb->drawMutex);
    // Either frame, never a mix: the key thread's mark is on row 0 exactly when its frame is shown.
    bool keyFrame = k.fb->screen[0] == 3 && k.fb->screen[1] == 2 && k.fb->screen[2] == 1;
    bool keyRow = true;
    for (int x = 0; x < 800; ++x) keyRow &= k.fb->screen[x * 4] == 3;
    EXPECT_EQ(keyFrame, keyRow);
  }
  stop = true;
  keys.join();
}

namespace {
// Orange text pixels (the button captions) inside a rectangle of the drawing buffer.
int OrangePixels(FrameBuffer* fb, int x0, int y0, int x1, int y1) {
  int n = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      const uint8_t* p = fb->drawBuffer + y * fb->lineLength + x * 4;
      n += p[2] > 200 && p[1] > 100 && p[1] < 200 && p[0] < 60;
    }
  return n;
}
}  // namespace

TEST(MainScreenRender, EditorArrowsOnlyForAddressItems) {
  LoadFonts();
  KnownState k;
  FillBackground(k.fb);
  k.w->screen = 2;
  for (int item : {3, 18}) {
    k.w->menuItem = item;
    fbSetBack(k.fb);
    LoadButtons(*k.w);
    int arrows = OrangePixels(k.fb, 140, 425, 396, 450);  // buttons 2 and 3, upper line
    if (item == 18)
      EXPECT_GT(arrows, 20) << "< and > for the IP address";
    else
      EXPECT_EQ(arrows, 0) << "no arrows for an ordinary item";
  }
}

TEST(StatusText, FromTheSharedState) {
  KnownState k;
  {
    std::lock_guard l(k.w->bandMutex);
    snprintf(k.w->bandTable[1].name, sizeof k.w->bandTable[1].name, "7M");
    k.w->bandTable[1].lowHz = 7100000;
    k.w->bandTable[1].highHz = 7200000;
    k.w->bandCount = 2;
  }
  k.w->interfaceType = 2;
  k.w->atuInstalled = -1;
  k.w->swr = 1.2;
  k.w->forwardPower = 30;
  k.w->bank = 4;
  char out[64];
  ASSERT_EQ(CreaBufferDiStato(*k.w, out), 58);
  std::string t(out);
  ASSERT_EQ(t.size(), 58u);
  EXPECT_EQ(t.substr(0, 10), "40m 2100N0");  // the first matching row, not the last
  EXPECT_EQ(t.substr(10, 12), "001.20030.00");
  EXPECT_EQ(t.substr(40, 2), "04");
  EXPECT_EQ(t[42], char(12 + 1));  // the newest error
  EXPECT_EQ(t[57], ';');
}

namespace {
int PixelsNear(FrameBuffer* fb, int x0, int y0, int x1, int y1, uint8_t r, uint8_t g, uint8_t b) {
  int n = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      const uint8_t* p = fb->drawBuffer + y * fb->lineLength + x * 4;
      n += std::abs(p[2] - r) < 40 && std::abs(p[1] - g) < 40 && std::abs(p[0] - b) < 40;
    }
  return n;
}
}  // namespace

TEST(MainScreenRender, PagesOverTheMainScreen) {
  LoadFonts();
  KnownState k;
  FillBackground(k.fb);
  // Band-table editor: the cell under the cursor in red, its row orange.
  k.w->statusFlags = 2;
  k.w->bandEditRow = 0;
  k.w->antennaTableColumn = 1;
  fbSetBack(k.fb);
  DrawParameters(*k.w);
  EXPECT_GT(PixelsNear(k.fb, 250, 112, 300, 134, 255, 0, 0), 10);   // attenuator cell of row 1
  EXPECT_GT(PixelsNear(k.fb, 90, 112, 140, 134, 250, 150, 0), 10);  // the band name, orange
  EXPECT_EQ(PixelsNear(k.fb, 1, 278, 110, 304, 200, 200, 200), 0);  // no status boxes
  // Status page: the status-info painter fills it, the working screen does not.
  k.w->statusFlags = 1;
  k.w->screen = 13;
  fbSetBack(k.fb);
  DrawParameters(*k.w);
  DrawError(*k.w);
  EXPECT_EQ(PixelsNear(k.fb, 0, 95, 800, 420, 255, 255, 255), 0);
  ViewStatusInfo(*k.w);
  EXPECT_GT(PixelsNear(k.fb, 5, 95, 170, 115, 255, 255, 255), 30);   // "VERSION"
  EXPECT_GT(PixelsNear(k.fb, 300, 385, 520, 405, 255, 255, 255), 30);  // date on screen 13
  // Menu list: the highlighted item in white in the middle band.
  k.w->statusFlags = 0;
  k.w->screen = 1;
  k.w->menuItem = 0;
  fbSetBack(k.fb);
  DrawParameters(*k.w);
  EXPECT_GT(PixelsNear(k.fb, 350, 315, 560, 340, 255, 255, 255), 30);  // "Max Banks Number"
  EXPECT_GT(PixelsNear(k.fb, 20, 290, 300, 307, 250, 150, 0), 30);     // item 94 above it
}

namespace {
// A spectrum whose carrier level and ripple phase the test sets.
float g_carrier = -80;
int g_ripple = 0;
bool TestSpectrum(Works&, float* levels, int n) {
  for (int i = 0; i < n; ++i) levels[i] = i == 427 ? g_carrier : -110.0f + 4.0f * static_cast<float>((i + g_ripple) % 7);
  return true;
}
}  // namespace

// The timer draws only frames that differ from the one on screen, and of those only
// the parts that changed while the screen still shows its last frame. After every step
// of a scripted run through every view, what is on screen must be exactly a full redraw
// of the state (drawn glyph by glyph, without the text cache); a step that changes
// nothing must not draw at all; the changed rectangles handed out for the screen must
// hold every pixel that changed on it; and a step that moves a needle or a value must
// copy only part of the screen.
TEST(MainScreenRender, EveryTickShowsWhatAFullRedrawShows) {
  LoadFonts();
  KnownState k;
  FillBackground(k.fb);
  FrameBuffer* ref = gfx::fbCreateInMemory(800, 480, 4);
  spectrumSource = TestSpectrum;
  auto keyThreadPage = [](Works& w, auto draw) {
    std::lock_guard l(w.fb->drawMutex);
    draw(w.fb);
  };
  enum Drawn { None, Part, Whole, Any };
  struct Step {
    const char* what;
    std::function<void(Works&)> change;
    Drawn drawn;
  };
  const Step steps[] = {
      {"first frame", [](Works&) {}, Whole},
      {"nothing", [](Works&) {}, None},
      {"forward power", [](Works& w) { w.forwardPower = 31; }, Part},
      {"the same power again", [](Works& w) { w.forwardPower = 31; }, None},
      {"forward power rises", [](Works& w) { w.forwardPower = 55; w.peakPower = 58; }, Part},
      {"reflected power", [](Works& w) { w.reflPower = 2.5; }, Part},
      {"power drops to zero", [](Works& w) { w.forwardPower = 0; w.reflPower = 0; }, Part},
      {"clock second", [](Works& w) { w.clockText.set("2026-01-01 12:00:01"); }, Part},
      {"time string", [](Works& w) { w.timeString.set("12:00"); }, Part},
      {"address", [](Works& w) { w.lanText.set("10.0.0.2"); }, Part},
      {"bank label", [](Works& w) { w.bank = 2; }, Part},
      {"temperature", [](Works& w) { w.temp1 = 41.5; }, Part},
      {"new error", [](Works& w) { AddErrore(w, 3); }, Part},
      {"error gone", [](Works& w) { DeleteErrore(w, 3); }, Part},
      {"SWR view", [](Works& w) { w.viewType = 2; w.meterPeakReset = 1; }, Any},
      {"nothing", [](Works&) {}, None},
      {"SWR rises", [](Works& w) { w.forwardPower = 40; w.swr = 2.1; }, Part},
      {"input power view", [](Works& w) { w.viewType = 3; w.meterPeakReset = 1; }, Any},
      {"input power", [](Works& w) { w.inPower = 4.5; }, Part},
      {"band table page", [](Works& w) { w.statusFlags = 2; }, Any},
      {"main screen again", [](Works& w) { w.statusFlags = 0; }, Any},
      {"menu screen", [](Works& w) { w.screen = 1; w.menuItem = 0; }, Any},
      {"next menu item", [](Works& w) { w.menuItem = 1; }, Any},
      {"main screen", [](Works& w) { w.screen = 0; }, Any},
      {"background changed elsewhere",
       [&](Works& w) { keyThreadPage(w, [](FrameBuffer* fb) { DrawHorizontalLine(0, 100, 800, 9, 9, 9, fb, 1); }); },
       Whole},
      {"another thread showed its own frame",
       [&](Works& w) {
         keyThreadPage(w, [](FrameBuffer* fb) {
           fbSetBack(fb);
           DrawHorizontalLine(0, 0, 800, 1, 2, 3, fb, 0);
           fbRealize(fb);
         });
       },
       Whole},
      {"forward power again", [](Works& w) { w.forwardPower = 20; }, Part},
      {"spectrum view", [](Works& w) { w.viewType = 4; SetGridSpan(4); }, Any},
      {"nothing", [](Works&) {}, None},
      {"carrier moves", [](Works&) { g_carrier = -60; }, Part},
      {"carrier moves again", [](Works&) { g_carrier = -75; }, Part},
      {"the whole spectrum moves", [](Works&) { g_ripple = 3; }, Any},
      {"frequency", [](Works& w) { w.frequency = 7160000; }, Part},
      {"narrow spectrum view", [](Works& w) { w.viewType = 5; SetGridSpan(5); }, Any},
      {"carrier in the narrow view", [](Works&) { g_carrier = -50; }, Part},
      {"the whole narrow spectrum moves", [](Works&) { g_ripple = 5; }, Any},
      {"an error over the spectrum", [](Works& w) { AddErrore(w, 3); }, Part},
      {"and gone", [](Works& w) { DeleteErrore(w, 3); }, Part},
      {"needle view", [](Works& w) { w.viewType = 1; }, Any},
      {"screen saver", [](Works& w) { w.screenSaverOn = 1; }, Any},
      {"nothing", [](Works&) {}, None},
  };
  TimerState st;
  std::vector<uint8_t> before(k.fb->memSize);
  std::vector<gfx::Rect> handedOut;
  uint64_t seen = gfx::ScreenChangesSince(k.fb, 0, handedOut);
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    s.change(*k.w);
    const MeterState metersBefore = st.meters;
    const uint8_t resetBefore = k.w->meterPeakReset;
    memcpy(before.data(), k.fb->screen, before.size());
    const bool drew = TimerDrawFrame(*k.w, st);
    EXPECT_EQ(drew, s.drawn != None);
    if (s.drawn == Part) {
      EXPECT_FALSE(st.changed.empty()) << "drawn whole";
    } else if (s.drawn == Whole) {
      EXPECT_TRUE(st.changed.empty()) << "drawn in part";
    }
    int64_t area = 0;
    for (const gfx::Rect& r : st.changed) area += r.Area();
    EXPECT_LE(area, 800 * 480 * gfx::kMaxChangedPercent / 100);
    std::vector<uint8_t> shown(k.fb->screen, k.fb->screen + k.fb->memSize);

    // Every pixel that changed on the screen lies in a rectangle handed out for it.
    seen = gfx::ScreenChangesSince(k.fb, seen, handedOut);
    size_t outside = 0;
    for (size_t i = 0; i < shown.size(); i += 4) {
      if (!memcmp(&shown[i], &before[i], 4)) continue;
      const int x = static_cast<int>((i % k.fb->lineLength) / 4), y = static_cast<int>(i / k.fb->lineLength);
      outside += std::none_of(handedOut.begin(), handedOut.end(),
                              [&](const gfx::Rect& r) { return r.Contains({x, y, x + 1, y + 1}); });
    }
    EXPECT_EQ(outside, 0u);

    // The same state drawn whole into a second framebuffer over the same background.
    k.w->meterPeakReset = resetBefore;
    TimerState full;
    full.meters = metersBefore;
    memcpy(ref->background, k.fb->background, ref->memSize);
    k.w->fb = ref;
    gfx::SetGlyphCacheEnabled(false);
    fbSetBack(ref);
    DrawFrameContent(*k.w, full);
    gfx::SetGlyphCacheEnabled(true);
    k.w->fb = k.fb;
    size_t diff = 0, first = 0;
    for (size_t i = 0; i < shown.size(); ++i)
      if (shown[i] != ref->drawBuffer[i] && diff++ == 0) first = i;
    EXPECT_EQ(diff, 0u) << "first difference at x " << (first % ref->lineLength) / 4 << " y "
                        << first / ref->lineLength;
  }
  spectrumSource = CopySpectrumLevels;
  gfx::fbRelease(ref);
}
