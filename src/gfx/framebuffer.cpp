/*
 * Sets up a screen as a FrameBuffer from a Linux framebuffer device, from a shared file when
 * simulated, or in plain memory, each with two zeroed heap buffers of the screen's size:
 * drawBuffer, where a frame is drawn, and background, which fbSetBack and fbSetBackRects copy into
 * it. fbRealize and fbRealizeRects copy drawBuffer onto the screen and record each copied
 * rectangle in a short numbered queue guarded by changesMutex, which ScreenChangesSince reads. The
 * whole-buffer and rectangle copies bump generation so that other code can tell the buffers were
 * touched. Any setup that fails after allocating hands its partial record to fbRelease.
 */
#include "gfx/framebuffer.h"

#include <fcntl.h>
#include <linux/fb.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/log.h"
#include "platform/paths.h"
#include "platform/runner.h"

using platform::LogError;
using platform::LogInfo;

namespace gfx {

// Bytes per pixel for a bit depth: 4 and 8 bits share one byte, 5, 15 and 16 take two; 0 marks a
// depth fbInitDevice refuses.
uint32_t PixelSizeForBits(uint32_t bits) {
  switch (bits) {
    case 4:
    case 8:
      return 1;
    case 5:
    case 15:
    case 16:
      return 2;
    case 24:
      return 3;
    case 32:
      return 4;
    default:
      return 0;
  }
}

namespace {

// Fills the geometry and allocates the two off-screen buffers; false when memory is short.
bool FinishRecord(FrameBuffer* fb, uint32_t xres, uint32_t yres, uint32_t pixelSize, uint32_t memSize) {
  // Width and height keep only the low 16 bits, while lineLength uses the full xres, so each row
  // in all three buffers is exactly xres times pixelSize bytes.
  fb->width = static_cast<int32_t>(xres & 0xFFFF);
  fb->height = static_cast<int32_t>(yres & 0xFFFF);
  fb->pixelSize = pixelSize;
  fb->lineLength = xres * pixelSize;
  fb->memSize = memSize;
  // Asking for at least one byte keeps a zero memSize from turning the check below into a false
  // out-of-memory report.
  fb->drawBuffer = static_cast<uint8_t*>(calloc(memSize ? memSize : 1, 1));
  fb->background = static_cast<uint8_t*>(calloc(memSize ? memSize : 1, 1));
  // The caller passes the record to fbRelease, which frees whichever buffer did get allocated.
  if (!fb->drawBuffer || !fb->background) {
    LogError("Unable to allocate framebuffer buffers");
    return false;
  }
  LogInfo("Screen Size x: %d, y: %d, Pixel Size %d Line size: %d, Mem size: %d\n", fb->width, fb->height,
          fb->pixelSize, fb->lineLength, fb->memSize);
  return true;
}

}  // namespace

FrameBuffer* fbCreateInMemory(int width, int height, uint32_t pixelSize) {
  // Sizes past 16 bits are refused up front, because FinishRecord would silently cut them to their
  // low 16 bits.
  if (width <= 0 || height <= 0 || width > 0xFFFF || height > 0xFFFF || pixelSize < 1 || pixelSize > 4)
    return nullptr;
  auto* fb = new FrameBuffer;
  // For example, 640 x 480 at 4 bytes gives 1228800 bytes.
  uint32_t memSize = static_cast<uint32_t>(width) * static_cast<uint32_t>(height) * pixelSize;
  fb->origin = FrameBuffer::Origin::Memory;
  fb->screen = static_cast<uint8_t*>(calloc(memSize, 1));
  if (!fb->screen || !FinishRecord(fb, width, height, pixelSize, memSize)) {
    fbRelease(fb);
    return nullptr;
  }
  return fb;
}

// The simulated screen is a regular file of kSimWidth x kSimHeight 32-bit pixels, created with its
// directory when absent; a shared mapping makes pixel writes reach the file.
FrameBuffer* fbInitSharedFile(const char* path) {
  const uint32_t memSize = kSimWidth * kSimHeight * 4;
  std::error_code ec;
  // Failure here is ignored on purpose: open below reports it when the directory is really
  // missing.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    LogError("Unable to read framebuffer device: %s\n", path);
    return nullptr;
  }
  struct stat st;
  // A non-regular file is refused; the size is set by ftruncate only when it differs, so an
  // existing file of the right size keeps its contents.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      (st.st_size != static_cast<off_t>(memSize) && ftruncate(fd, memSize) != 0)) {
    LogError("Unable to change screen data\n");
    close(fd);
    return nullptr;
  }
  void* map = mmap(nullptr, memSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (map == MAP_FAILED) {
    LogError("Unable to map shared memory\n");
    close(fd);
    return nullptr;
  }
  LogInfo("Pixel size =%d", 4);
  auto* fb = new FrameBuffer;
  fb->origin = FrameBuffer::Origin::SharedFile;
  fb->deviceFd = fd;
  fb->screen = static_cast<uint8_t*>(map);
  if (!FinishRecord(fb, kSimWidth, kSimHeight, 4, memSize)) {
    fbRelease(fb);
    return nullptr;
  }
  return fb;
}

FrameBuffer* fbInitDevice(const char* path) {
  int fd = open(path, O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    LogError("Unable to read framebuffer device: %s\n", path);
    return nullptr;
  }
  fb_var_screeninfo info;
  memset(&info, 0, sizeof info);
  if (ioctl(fd, FBIOGET_VSCREENINFO, &info) != 0) {
    LogError("Unable to read screen info.\n");
    LogError("Do you have read+write privilages to /dev/fb0?\n");
    close(fd);
    return nullptr;
  }
  // Page flipping is never used: double buffering happens in memory.
  info.xoffset = 0;
  info.yoffset = 0;
  if (ioctl(fd, FBIOPUT_VSCREENINFO, &info) != 0) {
    LogError("Unable to change screen data\n");
    LogError("Do you have write privilages to /dev/fb0?\n");
    LogError("Does your video card support double buffering?\n");
    close(fd);
    return nullptr;
  }
  uint32_t pixelSize = PixelSizeForBits(info.bits_per_pixel);
  if (pixelSize == 0) {
    LogError("Unknown pixel format");
    close(fd);
    return nullptr;
  }
  LogInfo("Pixel size =%d", pixelSize);
  // The mapping size follows the device's bits per pixel. For example, 800 x 600 at 16 bits gives
  // 960000 bytes, which holds 800 x 2 x 600 and passes; at 15 bits it gives 900000, below 960000,
  // and is refused.
  uint64_t bytes = (static_cast<uint64_t>(info.xres) * info.yres * info.bits_per_pixel) >> 3;
  // Our own buffers are addressed as xres x pixelSize per row; refuse a device whose
  // numbers do not fit in that (never seen on a real panel, but a bad driver must not
  // make us write past the mapping).
  if (bytes == 0 || bytes > 0x7FFFFFFF || static_cast<uint64_t>(info.xres) * pixelSize * info.yres > bytes) {
    // 4, 5 and 15 bits per pixel are known formats, but their mapping is smaller
    // than rows of whole pixelSize-byte pixels: drawing would run past its end.
    LogError("Pixel format of %u bits per pixel not supported: %llu bytes of screen for %ux%u pixels of %u bytes",
             info.bits_per_pixel, static_cast<unsigned long long>(bytes), info.xres, info.yres, pixelSize);
    close(fd);
    return nullptr;
  }
  uint32_t memSize = static_cast<uint32_t>(bytes);
  void* map = mmap(nullptr, memSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (map == MAP_FAILED) {
    LogError("Unable to map shared memory\n");
    LogError("Make sure, that you have compiled shared memory support into your kernel.\n");
    close(fd);
    return nullptr;
  }
  auto* fb = new FrameBuffer;
  fb->origin = FrameBuffer::Origin::Device;
  fb->deviceFd = fd;  // stays open for the life of the process
  fb->screen = static_cast<uint8_t*>(map);
  if (!FinishRecord(fb, info.xres, info.yres, pixelSize, memSize)) {
    fbRelease(fb);
    return nullptr;
  }
  return fb;
}

// A Memory screen came from calloc and is freed; device and shared-file screens were mapped and
// are unmapped with memSize.
void fbRelease(FrameBuffer* fb) {
  if (!fb) return;
  if (fb->screen) {
    if (fb->origin == FrameBuffer::Origin::Memory)
      free(fb->screen);
    else
      munmap(fb->screen, fb->memSize);
  }
  if (fb->deviceFd >= 0) close(fb->deviceFd);
  free(fb->drawBuffer);
  free(fb->background);
  delete fb;
}

}  // namespace gfx

// Simulated runs get the shared file at the mapped path; real runs open it as a framebuffer
// device.
FrameBuffer* fbInit() {
  // Hide the text console's blinking cursor (ESC [ ? 2 5 l on tty0).
  platform::RunCommand("/bin/echo -e -n '\x1b[?25l' >/dev/tty0");
  std::string path = platform::MapPath("/dev/fb0");
  if (platform::Simulated()) return gfx::fbInitSharedFile(path.c_str());
  return gfx::fbInitDevice(path.c_str());
}

namespace {

// Each call advances changeSeq by one and keeps at most kKeptScreenChanges rectangles, dropping
// the oldest, so changes[i] carries sequence number changeSeq - changes.size() + 1 + i.
void NoteScreenChange(FrameBuffer* fb, const gfx::Rect& r) {
  std::lock_guard l(fb->changesMutex);
  ++fb->changeSeq;
  fb->changes.push_back(r);
  if (fb->changes.size() > gfx::kKeptScreenChanges) fb->changes.pop_front();
}

// Copies the rows of r (clipped to fb) from one of fb's buffers to another.
void CopyRect(const FrameBuffer* fb, uint8_t* to, const uint8_t* from, gfx::Rect r) {
  // Clipping to the screen keeps every memcpy inside the buffers whatever rectangle a caller
  // passes.
  r.x0 = std::max(r.x0, 0);
  r.y0 = std::max(r.y0, 0);
  r.x1 = std::min(r.x1, fb->width);
  r.y1 = std::min(r.y1, fb->height);
  if (r.Empty()) return;
  const size_t line = fb->lineLength, ps = fb->pixelSize;
  const size_t off = static_cast<size_t>(r.x0) * ps, n = static_cast<size_t>(r.x1 - r.x0) * ps;
  for (int y = r.y0; y < r.y1; ++y) memcpy(to + y * line + off, from + y * line + off, n);
}

}  // namespace

// With changeSeq 10 and four kept changes, oldest is 7: since 10 returns nothing, since 6 returns
// changes 7 to 10, and since 0 or 5 returns the whole screen because older changes were dropped.
// The result is the value to pass next time.
uint64_t gfx::ScreenChangesSince(FrameBuffer* fb, uint64_t since, std::vector<Rect>& out) {
  out.clear();
  std::lock_guard l(fb->changesMutex);
  const uint64_t oldest = fb->changeSeq - fb->changes.size() + 1;
  if (since >= fb->changeSeq) return fb->changeSeq;
  if (since == 0 || since + 1 < oldest) {
    out.push_back(ScreenRect(fb));
    return fb->changeSeq;
  }
  for (uint64_t n = since + 1; n <= fb->changeSeq; ++n) out.push_back(fb->changes[n - oldest]);
  return fb->changeSeq;
}

void fbRealize(FrameBuffer* fb) {
  if (!fb) return;
  // The whole buffer goes out at once and is recorded as one whole-screen change.
  memcpy(fb->screen, fb->drawBuffer, fb->memSize);
  fb->generation.fetch_add(1, std::memory_order_relaxed);
  NoteScreenChange(fb, gfx::ScreenRect(fb));
}

// Restores the background only inside rects, so that the calls that meet them can be redrawn
// clipped before fbRealizeRects shows those areas.
void fbSetBackRects(FrameBuffer* fb, const std::vector<gfx::Rect>& rects) {
  if (!fb) return;
  for (const gfx::Rect& r : rects) CopyRect(fb, fb->drawBuffer, fb->background, r);
  fb->generation.fetch_add(1, std::memory_order_relaxed);
}

// Each rectangle is recorded as its own change, in the order given.
void fbRealizeRects(FrameBuffer* fb, const std::vector<gfx::Rect>& rects) {
  if (!fb) return;
  for (const gfx::Rect& r : rects) {
    CopyRect(fb, fb->screen, fb->drawBuffer, r);
    NoteScreenChange(fb, r);
  }
  fb->generation.fetch_add(1, std::memory_order_relaxed);
}

void fbSetBack(FrameBuffer* fb) {
  if (!fb) return;
  memcpy(fb->drawBuffer, fb->background, fb->memSize);
  fb->generation.fetch_add(1, std::memory_order_relaxed);
}
