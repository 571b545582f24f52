#pragma once
// The framebuffer record and the pixel primitives. Everything is drawn into an
// off-screen buffer; fbRealize copies the finished picture onto the visible screen in
// one block copy, so the screen never shows a half-drawn frame.
//
// On the board the visible screen is the mapping of /dev/fb0. With --root it is a
// shared mapping of the plain file DIR/dev/fb0 (800 x 480, 4 bytes per pixel B, G, R,
// 0), so the simulator and tests can read what is on the screen.
#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

namespace gfx {
// A rectangle of pixels, x0 <= x < x1 and y0 <= y < y1.
struct Rect {
  int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool Empty() const { return x1 <= x0 || y1 <= y0; }
  int64_t Area() const { return Empty() ? 0 : static_cast<int64_t>(x1 - x0) * (y1 - y0); }
  bool Intersects(const Rect& o) const {
    return !Empty() && !o.Empty() && x0 < o.x1 && o.x0 < x1 && y0 < o.y1 && o.y0 < y1;
  }
  bool Contains(const Rect& o) const { return o.x0 >= x0 && o.x1 <= x1 && o.y0 >= y0 && o.y1 <= y1; }
  Rect United(const Rect& o) const {
    if (Empty()) return o;
    if (o.Empty()) return *this;
    return {x0 < o.x0 ? x0 : o.x0, y0 < o.y0 ? y0 : o.y0, x1 > o.x1 ? x1 : o.x1, y1 > o.y1 ? y1 : o.y1};
  }
  bool operator==(const Rect&) const = default;
};
}  // namespace gfx

struct FrameBuffer {
  int32_t width = 0;         // visible pixels per row
  int32_t height = 0;        // visible rows
  uint32_t memSize = 0;      // bytes of one whole picture
  uint32_t lineLength = 0;   // bytes per row (width x pixelSize)
  uint32_t pixelSize = 0;    // bytes per pixel: 1, 2, 3 or 4
  uint8_t* screen = nullptr;      // what is visible
  uint8_t* drawBuffer = nullptr;  // the working picture that fbRealize shows
  uint8_t* background = nullptr;  // the page picture that fbSetBack restores

  // Several threads draw a frame and show it (start-up, the loading countdown, the
  // timer loop, the key thread): each holds this lock from fbSetBack to fbRealize.
  std::mutex drawMutex;

  // Counts the events after which the screen may no longer show the last frame the
  // timer drew: every fbSetBack and fbRealize, and every write into the background.
  std::atomic<uint64_t> generation{0};

  // The rectangles each fbRealize or fbRealizeRects put on the screen, numbered, for
  // whoever mirrors the screen elsewhere (gfx::ScreenChangesSince). Bounded: the
  // oldest go first.
  std::mutex changesMutex;
  uint64_t changeSeq = 0;  // number of the newest entry
  std::deque<gfx::Rect> changes;  // entry i is number changeSeq - changes.size() + 1 + i

  // Where screen came from, to release it.
  enum class Origin { Device, SharedFile, Memory } origin = Origin::Memory;
  int deviceFd = -1;
};

namespace gfx {

constexpr int kSimWidth = 800;
constexpr int kSimHeight = 480;

// Bytes per pixel for a device's bits per pixel; 0 when the format is unknown.
uint32_t PixelSizeForBits(uint32_t bitsPerPixel);

// A framebuffer with the screen in plain memory (tests, tools, benchmarks).
FrameBuffer* fbCreateInMemory(int width, int height, uint32_t pixelSize);
// The simulated screen: a shared mapping of the file at path (created or resized to
// 800 x 480 x 4 bytes).
FrameBuffer* fbInitSharedFile(const char* path);
// The real device at path (ioctl + mmap).
FrameBuffer* fbInitDevice(const char* path);
// Releases a framebuffer made by any of the above (the program itself never does).
void fbRelease(FrameBuffer* fb);

// The whole screen of fb as a rectangle.
inline Rect ScreenRect(const FrameBuffer* fb) { return {0, 0, fb->width, fb->height}; }

// The parts of the screen that changed after change number since: fills out with
// rectangles covering them and returns the number to ask with next time. A caller so
// far behind that the oldest of its changes are no longer kept gets the whole screen;
// since = 0 also asks for the whole screen.
uint64_t ScreenChangesSince(FrameBuffer* fb, uint64_t since, std::vector<Rect>& out);
// How many changed rectangles fb keeps for ScreenChangesSince.
constexpr size_t kKeptScreenChanges = 256;

}  // namespace gfx

// Opens the screen: /dev/fb0 on the board, DIR/dev/fb0 as a shared file with --root.
// Returns nullptr when it cannot (logged).
FrameBuffer* fbInit();
// drawBuffer -> screen.
void fbRealize(FrameBuffer* fb);
// background -> drawBuffer.
void fbSetBack(FrameBuffer* fb);
// The same for the given rectangles only (clipped to the screen); each call counts as
// one fbSetBack or fbRealize.
void fbSetBackRects(FrameBuffer* fb, const std::vector<gfx::Rect>& rects);
void fbRealizeRects(FrameBuffer* fb, const std::vector<gfx::Rect>& rects);

// target: 0 = drawBuffer, non-zero = background (counted as a background change).
uint8_t* TargetBuffer(FrameBuffer* fb, int target);
// Writes one pixel's bytes at p in fb's packing (nothing for 1-byte pixels).
void PackPixel(const FrameBuffer* fb, uint8_t* p, uint8_t r, uint8_t g, uint8_t b);
// Reads back one pixel written in fb's packing (8-bit components).
void UnpackPixel(const FrameBuffer* fb, const uint8_t* p, uint8_t& r, uint8_t& g, uint8_t& b);

// Pixels (x, y) for x0 <= x < x1, clipped to the buffer.
void DrawHorizontalLine(int x0, int y, int x1, uint8_t r, uint8_t g, uint8_t b, FrameBuffer* fb, int target);
// Straight line with both end points; a zero-length line draws nothing. Pixels are
// kept by byte offset inside the buffer.
void DrawLine(int x0, int y0, int x1, int y1, uint8_t r, uint8_t g, uint8_t b, FrameBuffer* fb, int target);
// The line stepper's state after k steps along the major axis of a line d long on
// the major and dm on the minor axis (0 <= dm <= d < 2^32, 0 <= k <= d + 1): how
// often the minor axis has moved, and the error term. Exact without 128-bit
// arithmetic, which 32-bit targets do not have.
struct LineState {
  int64_t minor;
  int64_t err;
};
LineState LineStateAt(int64_t d, int64_t dm, int64_t k);
// Copies pixels x0..x1 of row y0 of the drawing buffer onto rows y0+1..y1: a filled
// block drawn as one row and copied, the same pixels as drawing every row.
void CopyRunDown(FrameBuffer* fb, int x0, int x1, int y0, int y1);
// Rectangle outline into drawBuffer.
void DrawRect(FrameBuffer* fb, int x0, int y0, int x1, int y1, uint8_t r, uint8_t g, uint8_t b);
