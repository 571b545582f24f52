/*
 * Sets the page picture as the frame background under the frame lock; with no frame buffer only
 * the name is recorded.
 */
#include "ui/page_picture.h"

#include <mutex>

#include "core/works.h"
#include "gfx/framebuffer.h"
#include "gfx/png_image.h"

void LoadPagePictureLocked(Works& w, const char* name) {
  w.bgImage.set(name);
  if (FrameBuffer* fb = w.fb) {
    getPng(fb, name, w.imgX, w.imgY, 1);
    fbSetBack(fb);
  }
}

void LoadPagePicture(Works& w, const char* name, bool show) {
  FrameBuffer* fb = w.fb;
  if (!fb) return w.bgImage.set(name);
  std::lock_guard l(fb->drawMutex);
  LoadPagePictureLocked(w, name);
  if (show) fbRealize(fb);
}
