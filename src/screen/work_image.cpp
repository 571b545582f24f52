/*
 * Picks the main-screen picture for the current view and model and loads it as the background into
 * the frame buffer; SetWorkImg wraps this in the frame lock when a frame buffer exists.
 */
#include "screen/work_image.h"

#include <mutex>
#include <string>

#include "core/interface_type.h"
#include "core/setup.h"
#include "core/works.h"
#include "gfx/framebuffer.h"
#include "gfx/png_image.h"
#include "screen/grid.h"

const char* WorkImageName(int viewType, bool model120) {
  switch (viewType) {
    case 1:
    case 3: return model120 ? "img1b" : "img1";
    case 2: return model120 ? "img3b" : "img3";
    case 4:
    case 5: return "m5a";
    default: return "";
  }
}

void SetWorkImgLocked(Works& w) {
  int view = w.viewType;
  const char* name = WorkImageName(view, w.ampType == '1');
  // Grid views also set the spectrum span: view 4 gives 160000, view 5 gives 80000.
  if (view == 4 || view == 5) {
    SetGridSpan(view);
    w.spectrumSpan = view == 4 ? 160000 : 80000;
  }
  // An unknown view leaves the previous background name in place.
  if (*name) w.bgImage.set(name);
  if (FrameBuffer* fb = w.fb) {
    std::string bg = w.bgImage.get();
    if (!bg.empty()) getPng(fb, bg.c_str(), w.imgX, w.imgY, 1);
    fbSetBack(fb);
  }
  if (w.interfaceType != iface::ExtIo && w.setup) w.setup->set(setuppos::SerialThread, '0');
}

void SetWorkImg(Works& w) {
  if (!w.fb) return SetWorkImgLocked(w);
  std::lock_guard l(w.fb->drawMutex);
  SetWorkImgLocked(w);
}
