#pragma once
// What the web panel sends: the screen as rectangles of zlib-compressed RGBA pixels,
// and the small JSON texts (hello, labels, status). No sockets here.
//
// The screen goes through one mirror owned by the panel thread: each poll copies the
// parts of the screen the framebuffer reports as changed (under the frame lock, a
// plain copy), keeps only the rows and columns that really differ from the mirror and
// numbers those rectangles. Every panel then takes its rectangles since the number it
// saw last and the pixels from the mirror, without any lock: a slow panel simply asks
// less often and gets the newest pixels of everything it missed.
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "gfx/framebuffer.h"

struct Works;

namespace remote {

constexpr uint8_t kScreenUpdateMessage = 1;
constexpr size_t kMaxRectsPerMessage = 24;

class ScreenMirror {
 public:
  // Takes the screen's changes since the last poll (the whole screen the first time).
  // Holds fb->drawMutex only while copying pixels. Returns true when something differed.
  bool Poll(FrameBuffer* fb);
  int width() const { return width_; }
  int height() const { return height_; }
  uint64_t seq() const { return seq_; }
  // The rectangles that changed after number since, merged, into out; the whole screen
  // when since is 0 or too old. Returns the number to ask with next time.
  uint64_t ChangesSince(uint64_t since, std::vector<gfx::Rect>& out) const;
  // The binary message for rects: byte 1, u16 count, then per rectangle u16 x, y, w,
  // h, u32 n and n bytes of zlib stream of RGBA (A = 255), all little-endian. Appended
  // to out.
  void Encode(const std::vector<gfx::Rect>& rects, std::vector<uint8_t>& out, int level = 1) const;

 private:
  void Record(const gfx::Rect& r);
  int width_ = 0, height_ = 0;
  uint32_t pixelSize_ = 4;
  std::vector<uint8_t> shadow_;   // the screen as last polled, in the framebuffer's packing
  std::vector<uint8_t> scratch_;  // the changed parts as just copied
  uint64_t fbSeq_ = 0;            // framebuffer change number seen last
  uint64_t seq_ = 0;              // number of the newest recorded rectangle
  std::deque<gfx::Rect> log_;     // recorded rectangles, the newest last
};

// Rectangles merged where they overlap or nearly touch, at most kMaxRectsPerMessage
// (beyond that, their bounding box).
std::vector<gfx::Rect> MergeRects(std::vector<gfx::Rect> rects);

// s as a JSON string literal: quotes, escapes, and U+FFFD for bytes that are not UTF-8.
std::string JsonString(std::string_view s);
std::string HelloMessage(int width, int height);
std::string LabelsMessage(const std::string (&labels)[6]);
std::string StatusMessage(std::string_view text);

// The six button labels as the screen shows them: upper and lower line joined by "\n".
void ShownLabels(Works& works, std::string (&out)[6]);
// One line with band, forward power, SWR, temperatures and the newest error.
std::string StatusLine(Works& works);

}  // namespace remote
