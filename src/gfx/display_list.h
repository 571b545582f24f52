#pragma once
// A frame as a list of drawing calls. The timer records its frame first and draws
// it only when the list differs from the one on screen (or something else has drawn
// since): an idle screen then costs the recording, not two block copies and a
// screenful of text.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "gfx/framebuffer.h"

namespace gfx {

class DisplayList {
 public:
  void Clear();
  void AddText(int slot, int x, int y, const char* text, uint8_t r, uint8_t g, uint8_t b, int mirrored, int rotated,
               int flipped);
  void AddHorizontalLine(int x0, int y, int x1, uint8_t r, uint8_t g, uint8_t b);
  void AddLine(int x0, int y0, int x1, int y1, uint8_t r, uint8_t g, uint8_t b);
  void AddCopyRunDown(int x0, int x1, int y0, int y1);

  // Draws the calls into fb's drawBuffer in the order they were recorded.
  void Replay(FrameBuffer* fb) const;
  // True when replaying either list draws the same pixels over the same buffer.
  bool SameAs(const DisplayList& other) const;
  size_t size() const { return ops_.size(); }

  // Where this frame differs from shown, the frame on fb's screen drawn over the same
  // background: disjoint rectangles such that restoring the background inside them
  // and replaying the calls that touch them clipped to them (ReplayClipped) gives
  // exactly the pixels of a whole redraw. A block copy that touches a rectangle lies
  // wholly inside it (it reads its source row). False when the change is so large or
  // scattered that the whole frame is better drawn again (rects is then unspecified).
  bool ChangedRects(DisplayList& shown, const FrameBuffer* fb, std::vector<Rect>& rects);
  // For each of rects (after ChangedRects), draws the calls whose pixels meet it, in
  // their order, clipped to it.
  void ReplayClipped(FrameBuffer* fb, const std::vector<Rect>& rects) const;
  // The pixels each call draws on fb, as rectangles (worked out on first use).
  const std::vector<Rect>& Bounds(const FrameBuffer* fb);

 private:
  enum Kind : int32_t { kText, kHorizontalLine, kLine, kCopyRunDown };
  // Plain 32-bit fields only, so that two lists compare as memory.
  struct Op {
    int32_t kind;
    int32_t rgb;
    int32_t v[6];
    int32_t textOffset;
    int32_t textLength;
  };
  void Add(Kind kind, uint8_t r, uint8_t g, uint8_t b, std::initializer_list<int32_t> v, const char* text = nullptr);

  bool SameOp(size_t i, const DisplayList& o) const;
  void Draw(size_t i, FrameBuffer* fb, std::string& text) const;

  std::vector<Op> ops_;
  std::string text_;
  std::vector<Rect> bounds_;  // per call; valid when boundsFor_ is the framebuffer asked
  const FrameBuffer* boundsFor_ = nullptr;
};

// More changed rectangles than this are merged; changes over more than this share
// of the screen (in percent) draw the whole frame.
constexpr size_t kMaxChangedRects = 12;
constexpr int kMaxChangedPercent = 60;

// While alive, drawing into fb's drawBuffer on this thread (putString, the lines,
// CopyRunDown) is appended to list instead of drawn. Drawing
// into the background or into another framebuffer is not affected (it bumps the
// framebuffer's generation instead). Not nestable.
class FrameRecorder {
 public:
  FrameRecorder(DisplayList& list, const FrameBuffer* fb);
  ~FrameRecorder();
  FrameRecorder(const FrameRecorder&) = delete;
  FrameRecorder& operator=(const FrameRecorder&) = delete;
};

// The list recording drawing into fb's target on this thread, or nullptr: the
// drawing primitives ask this first.
DisplayList* RecordingFor(const FrameBuffer* fb, int target);

// While alive, drawing into fb's drawBuffer on this thread changes only the pixels
// inside clip. Not nestable.
class ClipScope {
 public:
  ClipScope(const FrameBuffer* fb, const Rect& clip);
  ~ClipScope();
  ClipScope(const ClipScope&) = delete;
  ClipScope& operator=(const ClipScope&) = delete;
};
// The clip for drawing into fb's target on this thread, or nullptr when there is none.
const Rect* ClipFor(const FrameBuffer* fb, int target);

}  // namespace gfx
