// Draws the page pictures the screens load (start, start120, img1, img1b, img3, img3b,
// m5a, status, statusB) as 800 x 480 RGBA PNG files into the folder given.
//
// Everything the program paints at run time is left clear: the needles, labels and
// values of the meters, the frequency, the spectrum grid and its labels, the status
// boxes (y 278..332), the notice line, the error boxes (y 370..415), the button bar
// (y 420..479) and the texts of the status pages.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "gfx/text.h"
#include "picture_canvas.h"

namespace {

// Font slots of this tool (the program's own slots are not involved here).
enum Slot { kSmall = 12, kNumerals = 13, kBrand = 14, kTitle = 15, kSub = 16, kSub2 = 17, kHead = 18, kBadge = 19 };

const Rgb kScreen{16, 19, 24};       // the dark ground behind everything
const Rgb kPanel{28, 33, 42};
const Rgb kPanelEdge{58, 66, 80};
const Rgb kOrange{250, 150, 0};
const Rgb kFaceTop{251, 248, 240};   // meter face
const Rgb kFaceBottom{234, 228, 212};
const Rgb kInk{38, 38, 40};          // scale marks
const Rgb kRed{196, 36, 24};

// ---- needle geometry, exactly as the meters compute it --------------------------
constexpr double kNeedlePi = 3.141692653;  // the meters' own factor
constexpr int kPivotY = 260;

double NeedleAngle(double v, double steps) { return (0.24 - v * 0.48 / steps) * kNeedlePi; }

// Point at fraction t of the needle from the pivot towards its tip.
void NeedlePoint(int pivotX, double a, double t, double& x, double& y) {
  double tipX = pivotX - 200 * std::sin(a) + 15 * std::cos(a + 1.5708463265);
  double tipY = kPivotY - 200 * std::cos(a) + 15 * std::sin(a + 1.5708463265);
  x = pivotX + t * (tipX - pivotX);
  y = kPivotY + t * (tipY - kPivotY);
}

// Needle angle and fraction of a screen point (the inverse of NeedlePoint).
void MeterCoords(int pivotX, double x, double y, double& a, double& t) {
  double u = -(x - pivotX) / 215.0, w = -(y - kPivotY) / 185.0;
  a = std::atan2(u, w);
  t = std::sqrt(u * u + w * w);
}

struct Mark {
  double position;  // on the 0..steps scale
  int size;         // 0 minor, 1 medium, 2 major
  std::string label;
};

// A band of the scale between two positions and two needle fractions.
void ScaleBand(Canvas& c, int pivotX, double steps, double from, double to, double t0, double t1, Rgb colour) {
  double a0 = NeedleAngle(from, steps), a1 = NeedleAngle(to, steps);
  if (a0 < a1) std::swap(a0, a1);
  c.Shape(pivotX - 240, 40, pivotX + 240, kPivotY, colour, [=](double x, double y) {
    double a, t;
    MeterCoords(pivotX, x, y, a, t);
    return a <= a0 && a >= a1 && t >= t0 && t <= t1;
  });
}

void Meter(Canvas& c, int pivotX, double steps, const std::vector<Mark>& marks, double redFrom) {
  if (redFrom < steps) ScaleBand(c, pivotX, steps, redFrom, steps, 0.955, 1.0, kRed);
  ScaleBand(c, pivotX, steps, 0, steps, 0.955, 0.966, kInk);
  for (const Mark& m : marks) {
    double a = NeedleAngle(m.position, steps);
    double t0 = m.size == 2 ? 0.85 : m.size == 1 ? 0.885 : 0.915;
    double x0, y0, x1, y1;
    NeedlePoint(pivotX, a, t0, x0, y0);
    NeedlePoint(pivotX, a, 0.962, x1, y1);
    Rgb ink = m.position >= redFrom ? kRed : kInk;
    c.Segment(x0, y0, x1, y1, m.size == 2 ? 2.4 : m.size == 1 ? 1.8 : 1.3, ink);
    if (!m.label.empty()) {
      double lx, ly;
      NeedlePoint(pivotX, a, 0.76, lx, ly);
      c.TextCentered(kNumerals, static_cast<int>(std::lround(lx)), static_cast<int>(std::lround(ly + 6)), m.label,
                     ink);
    }
  }
  // The hub the needles turn on.
  c.Disc(pivotX, kPivotY, 11, Rgb{70, 70, 72});
  c.Disc(pivotX, kPivotY, 7, Rgb{40, 40, 42});
}

std::vector<Mark> WattMarks(int fullScale) {
  std::vector<Mark> marks;
  // 60 W: numbers every 10 W, marks every 2 W; 120 W: numbers every 20 W, marks every 5 W.
  int major = fullScale > 60 ? 20 : 10, medium = major / 2, minor = fullScale > 60 ? 5 : 2;
  for (int w = 0; w <= fullScale; ++w) {
    if (w % major == 0)
      marks.push_back({double(w), 2, std::to_string(w)});
    else if (w % medium == 0)
      marks.push_back({double(w), 1, ""});
    else if (w % minor == 0)
      marks.push_back({double(w), 0, ""});
  }
  return marks;
}

// Scale position of an SWR, by the meters' conversion table.
double SwrPosition(double swr) {
  static const double table[][2] = {{1.0, 0},  {1.5, 11}, {2.0, 20}, {3.0, 30}, {4.0, 36},  {5.0, 40},
                                    {6.0, 43}, {7.0, 45}, {8.0, 47}, {9.0, 48}, {10.0, 50}, {100.0, 60}};
  if (swr < 1.0) return 0;
  for (int i = 1; i < 12; ++i)
    if (table[i][0] > swr)
      return table[i - 1][1] + (table[i][1] - table[i - 1][1]) * (swr - table[i - 1][0]) / (table[i][0] - table[i - 1][0]);
  return 60;
}

std::vector<Mark> SwrMarks() {
  std::vector<Mark> marks;
  for (double s : {1.1, 1.2, 1.3, 1.4, 1.6, 1.7, 1.8, 1.9, 2.25, 2.5, 2.75, 3.5}) marks.push_back({SwrPosition(s), 0, ""});
  for (double s : {6.0, 8.0, 9.0}) marks.push_back({SwrPosition(s), 1, ""});
  marks.push_back({SwrPosition(1.0), 2, "1"});
  marks.push_back({SwrPosition(1.5), 2, "1.5"});
  marks.push_back({SwrPosition(2.0), 2, "2"});
  marks.push_back({SwrPosition(3.0), 2, "3"});
  marks.push_back({SwrPosition(4.0), 2, "4"});
  marks.push_back({SwrPosition(5.0), 2, "5"});
  marks.push_back({SwrPosition(7.0), 2, "7"});
  marks.push_back({SwrPosition(10.0), 2, "10"});
  marks.push_back({60, 2, "\xe2\x88\x9e"});  // infinity
  return marks;
}

void LowerArea(Canvas& c) { c.Gradient(0, 274, 800, 480, kScreen, Rgb{12, 14, 18}); }

void Brand(Canvas& c, int x, int y, Rgb colour) { c.TextSpaced(kBrand, x, y, "PAXION", 3, colour); }

// Top edge of the meter face; above it the clock line stays on the dark ground.
constexpr int kFaceTopY = 26;

// Needle page: both meters on one face; the right one in watts or SWR.
void MeterPage(Canvas& c, int fwdFullScale, bool swr, const char* model) {
  c.Fill(kScreen);
  // Face: a soft vertical shading inside a rounded frame, below a dark top strip where
  // the program writes its clock and network line in white.
  for (int y = kFaceTopY; y < 273; ++y) {
    Rgb col = Mix(kFaceTop, kFaceBottom, (y - kFaceTopY) / double(272 - kFaceTopY));
    c.Shape(6, y, 795, y + 1, col, [](double x, double yy) {
      double dx = std::max({18.0 - x, x - 782.0, 0.0}), dy = std::max({kFaceTopY + 12.0 - yy, yy - 260.0, 0.0});
      return dx * dx + dy * dy <= 144.0;
    });
  }
  c.RoundRectOutline(6, kFaceTopY, 794, 272, 12, 2.0, Rgb{96, 88, 74});
  Meter(c, 210, fwdFullScale, WattMarks(fwdFullScale), fwdFullScale + 1);
  if (swr)
    Meter(c, 590, 60, SwrMarks(), SwrPosition(3.0));
  else
    Meter(c, 590, 60, WattMarks(60), 61);
  Brand(c, 22, 52, Rgb{110, 102, 88});
  c.TextRight(kBadge, 778, 52, model, Rgb{110, 102, 88});
  LowerArea(c);
}

// Spectrum page: the frame around the grid area 70..758 x 60..230.
void SpectrumPage(Canvas& c) {
  c.Fill(kScreen);
  c.RoundRect(6, 6, 794, 272, 12, kPanelEdge);
  c.RoundRect(7.5, 7.5, 792.5, 270.5, 11, kPanel);
  c.Gradient(70, 60, 759, 231, Rgb{6, 10, 18}, Rgb{14, 24, 38});
  for (int x = 69; x <= 759; ++x) {
    DrawHorizontalLine(x, 59, x + 1, 70, 82, 98, c.fb(), 0);
    DrawHorizontalLine(x, 231, x + 1, 70, 82, 98, c.fb(), 0);
  }
  DrawLine(69, 59, 69, 231, 70, 82, 98, c.fb(), 0);
  DrawLine(759, 59, 759, 231, 70, 82, 98, c.fb(), 0);
  Brand(c, 672, 34, Rgb{96, 106, 122});
  c.Text(kSmall, 674, 262, "SPECTRUM", Rgb{96, 106, 122});
  LowerArea(c);
}

void StartPage(Canvas& c, const char* model) {
  // A deep blue ground with a soft glow behind the name.
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 800; ++x) {
      double dx = (x - 400) / 420.0, dy = (y - 200) / 260.0;
      double glow = std::max(0.0, 1.0 - std::sqrt(dx * dx + dy * dy));
      Rgb base = Mix(Rgb{8, 11, 18}, Rgb{18, 24, 36}, y / 479.0);
      Rgb col = Mix(base, Rgb{34, 48, 72}, glow * glow);
      DrawHorizontalLine(x, y, x + 1, col.r, col.g, col.b, c.fb(), 0);
    }
  // A large meter scale as the backdrop of the name.
  const double cx = 400, cy = 620, r = 500;
  for (int i = -16; i <= 16; ++i) {
    double a = i * 2.5 * M_PI / 180;
    double len = i % 4 == 0 ? 26 : 12;
    Rgb col = i >= 12 ? Rgb{110, 40, 30} : Rgb{52, 66, 88};
    c.Segment(cx + r * std::sin(a), cy - r * std::cos(a), cx + (r - len) * std::sin(a), cy - (r - len) * std::cos(a),
              i % 4 == 0 ? 3 : 2, col);
  }
  c.Shape(0, 100, 800, 200, Rgb{52, 66, 88}, [=](double x, double y) {
    double d = std::sqrt((x - cx) * (x - cx) + (y - cy) * (y - cy));
    return d <= r + 1 && d >= r - 1 && std::fabs(x - cx) < r * std::sin(40.5 * M_PI / 180);
  });
  int w = c.SpacedWidth(kTitle, "PAXION", 8);
  c.TextSpaced(kTitle, 400 - w / 2, 235, "PAXION", 8, Rgb{244, 246, 250});
  c.Segment(330, 262, 470, 262, 4, kOrange);
  w = c.SpacedWidth(kSub, "HF LINEAR AMPLIFIER", 5);
  c.TextSpaced(kSub, 400 - w / 2, 305, "HF LINEAR AMPLIFIER", 5, Rgb{196, 204, 216});
  w = c.SpacedWidth(kSub2, "WITH AUTOMATIC ANTENNA TUNER", 3);
  c.TextSpaced(kSub2, 400 - w / 2, 336, "WITH AUTOMATIC ANTENNA TUNER", 3, Rgb{130, 142, 160});
  // Model badge, top right.
  int bw = getStringSpace(kBadge, model) + 32;
  c.RoundRect(770 - bw, 26, 770, 62, 8, kOrange);
  c.TextCentered(kBadge, 770 - bw / 2, 53, model, Rgb{20, 20, 24});
  c.Segment(40, 452, 760, 452, 1, Rgb{40, 50, 66});
}

void Header(Canvas& c, const char* title) {
  c.RoundRect(6, 8, 794, 66, 10, kPanel);
  c.Segment(16, 65, 784, 65, 2, kOrange);
  // The table pages write their own title across the band: no brand there.
  if (!title) return;
  c.Text(kHead, 20, 47, title, Rgb{220, 226, 236});
  Brand(c, 672, 45, Rgb{96, 106, 122});
}

// Status information: labels at x 5, values at x 180, rows every 22 px from y 110.
void StatusPage(Canvas& c) {
  c.Fill(kScreen);
  Header(c, "SYSTEM STATUS");
  c.RoundRect(2, 86, 798, 362, 8, Rgb{22, 27, 35});
  c.Gradient(3, 87, 172, 362, Rgb{32, 39, 50}, Rgb{28, 34, 44});
  for (int row = 0; row < 12; ++row) {
    int y = 110 + 22 * row + 6;
    if (row < 11) DrawHorizontalLine(10, y, 790, 38, 45, 56, c.fb(), 0);
  }
}

// Memory table and filter pages: title at y 50, a column header at y 100, rows every
// 22 px from y 130.
void TablePage(Canvas& c) {
  c.Fill(kScreen);
  Header(c, nullptr);
  c.RoundRect(6, 78, 794, 408, 8, Rgb{22, 27, 35});
  c.RoundRect(10, 80, 790, 108, 6, Rgb{36, 44, 57});
  for (int row = 0; row < 12; ++row) {
    if (row % 2) continue;
    int top = 130 + 22 * row - 17;
    c.RoundRect(10, top, 790, top + 22, 4, Rgb{28, 34, 44});
  }
}

bool Save(Canvas& c, const std::string& dir, const char* name) {
  std::string path = dir + "/" + name + ".png";
  if (!c.WritePng(path)) {
    fprintf(stderr, "cannot write %s\n", path.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s OUTDIR\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  const std::string dejavu = "/usr/share/fonts/truetype/dejavu/";
  const std::string pt = "/usr/share/fonts/truetype/paratype/";
  TTFLoad((dejavu + "DejaVuSans.ttf").c_str(), 13, kSmall);
  TTFLoad((dejavu + "DejaVuSans-Bold.ttf").c_str(), 17, kNumerals);
  TTFLoad((pt + "PTS75F.ttf").c_str(), 20, kBrand);
  TTFLoad((pt + "PTS75F.ttf").c_str(), 112, kTitle);
  TTFLoad((pt + "PTS55F.ttf").c_str(), 28, kSub);
  TTFLoad((pt + "PTS55F.ttf").c_str(), 19, kSub2);
  TTFLoad((pt + "PTS75F.ttf").c_str(), 26, kHead);
  TTFLoad((pt + "PTS75F.ttf").c_str(), 22, kBadge);
  for (int s = kSmall; s <= kBadge; ++s)
    if (!gfx::FontSlotLoaded(s)) {
      fprintf(stderr, "font slot %d did not load\n", s);
      return 1;
    }
  bool ok = true;
  {
    Canvas c;
    StartPage(c, "60 W");
    ok &= Save(c, dir, "start");
  }
  {
    Canvas c;
    StartPage(c, "120 W");
    ok &= Save(c, dir, "start120");
  }
  struct {
    const char* name;
    int fullScale;
    bool swr;
    const char* model;
  } meters[] = {{"img1", 60, false, "60 W"}, {"img1b", 120, false, "120 W"},
                {"img3", 60, true, "60 W"},  {"img3b", 120, true, "120 W"}};
  for (const auto& m : meters) {
    Canvas c;
    MeterPage(c, m.fullScale, m.swr, m.model);
    ok &= Save(c, dir, m.name);
  }
  {
    Canvas c;
    SpectrumPage(c);
    ok &= Save(c, dir, "m5a");
  }
  {
    Canvas c;
    StatusPage(c);
    ok &= Save(c, dir, "status");
  }
  {
    Canvas c;
    TablePage(c);
    ok &= Save(c, dir, "statusB");
  }
  gfx::TTFUnloadAll();
  return ok ? 0 : 1;
}
