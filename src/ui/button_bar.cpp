/*
 * Draws the bottom bar of six buttons between y 420 and 479, then lets the page painters draw the
 * rest of the page. ShownButtonTexts picks the two text lines of each button from the screen's
 * labels, blanking or replacing some of them. LoadButtons draws the faces, long-press marks, frame
 * and texts. The labels are refreshed and copied once, so the marks and texts come from the same
 * labels.
 */
#include "ui/button_bar.h"

#include <algorithm>
#include <cstring>

#include "amp/errors.h"
#include "core/screen_ids.h"
#include "core/works.h"
#include "gfx/framebuffer.h"
#include "gfx/text.h"
#include "ui/labels.h"
#include "ui/menu.h"

PagePainters pagePainters;

namespace {
// Per-button x ranges and text positions: each button starts 133 pixels after the one before, and
// the last one runs to x 799.
constexpr int kFaceFrom[6] = {0, 133, 266, 399, 532, 665};
constexpr int kFaceTo[6] = {130, 263, 396, 529, 662, 799};
constexpr int kBorderFrom[6] = {1, 134, 267, 400, 533, 666};
constexpr int kBorderTo[6] = {130, 263, 396, 530, 663, 799};
constexpr int kSeparators[6] = {130, 263, 396, 529, 662, 799};
constexpr int kUpperX[6] = {20, 143, 276, 409, 542, 675};
constexpr int kLowerX[6] = {30, 153, 286, 419, 552, 695};
}  // namespace

ButtonTexts ShownButtonTexts(Works& w, int screen, const ScreenLabels& s) {
  ButtonTexts t;
  bool blankArrows = false, blankEnter = false;
  int item = w.menuItem;
  bool itemOk = item >= 0 && item < kMenuItems;
  // Buttons 1 and 2 are blanked on the edit screen unless the item's first sub-entry is an
  // address; an out-of-range menuItem blanks them too.
  if (screen == scr::MenuEdit) blankArrows = !(itemOk && menuPar[item].subs[0].isAddress);
  if (screen == scr::MenuList) blankEnter = itemOk && menuPar[item].subs[0].readOnly;
  if ((screen == scr::Main || screen == scr::Tuner) && VerifyError(w)) t.resetKey = true;
  for (int b = 0; b < 6; ++b) {
    if ((blankArrows && (b == 1 || b == 2)) || (blankEnter && b == 5)) {
      t.upper[b] = t.lower[b] = " ";
    } else if (t.resetKey && b == 5) {
      t.upper[b] = "RESET";
      t.lower[b] = " Error ";
    } else {
      // Labels hold two entries per button: button 2 shows entries 4 and 5.
      t.upper[b] = s.labels[b * 2];
      t.lower[b] = s.labels[b * 2 + 1];
    }
  }
  return t;
}

void LoadButtons(Works& w) {
  FrameBuffer* fb = w.fb;
  if (!fb) return;
  int screen = w.screen;

  // 1. Faces: one row drawn, then copied down (the same pixels as drawing every row).
  for (int i = 0; i < 6; ++i) {
    DrawHorizontalLine(kFaceFrom[i], 420, kFaceTo[i] + 1, 40, 40, 40, fb, 0);
    CopyRunDown(fb, kFaceFrom[i], kFaceTo[i], 420, 479);
  }

  // 4.-6. Live labels first, so the marks and texts below come from one copy.
  RefreshLiveLabels(w);
  ScreenLabels s = Novamenu.copy(screen);

  // 2. Long-press marks.
  for (int y : {478, 479}) {
    // Flag 0x01 marks button 0 and flag 0x20 marks button 5, on the two bottom rows.
    if (s.flags & 0x01) DrawHorizontalLine(2, y, 129, 250, 150, 0, fb, 0);
    if (s.flags & 0x20) DrawHorizontalLine(667, y, 798, 250, 150, 0, fb, 0);
  }
  // 3. Frame.
  for (int i = 0; i < 6; ++i) DrawHorizontalLine(kBorderFrom[i], 420, kBorderTo[i] + 1, 120, 120, 120, fb, 0);
  for (int x : kSeparators) DrawLine(x, 420, x, 479, 120, 120, 120, fb, 0);

  // 7. Texts with their three exceptions.
  const ButtonTexts t = ShownButtonTexts(w, screen, s);
  for (int b = 0; b < 6; ++b) {
    // The reset key uses its own x positions, 690 and 695, instead of the tables.
    if (t.resetKey && b == 5) {
      putString(0, 690, 445, t.upper[b].c_str(), 250, 150, 0, fb, 0, 0, 0, 0);
      putString(1, 695, 472, t.lower[b].c_str(), 250, 150, 0, fb, 0, 0, 0, 0);
      continue;
    }
    putString(0, kUpperX[b], 445, t.upper[b].c_str(), 250, 150, 0, fb, 0, 0, 0, 0);
    putString(1, kLowerX[b], 472, t.lower[b].c_str(), 250, 150, 0, fb, 0, 0, 0, 0);
  }

  // 8. The rest of the page.
  if (pagePainters.DrawParameters) pagePainters.DrawParameters(w);
  if (pagePainters.DrawError) pagePainters.DrawError(w);
  if (pagePainters.ViewStatusInfo) pagePainters.ViewStatusInfo(w);
  if (pagePainters.ViewStatusTX) pagePainters.ViewStatusTX(w);
}
