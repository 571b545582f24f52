#pragma once
// A frame as a list of drawing calls. The timer records its frame first and draws
// it only when the list differs from the one on screen (or something else has drawn
// since): an idle screen then costs the recording, not two block copies and a
// screenful of text.
#include <cstdint>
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

  std::vector<Op> ops_;
  std::string text_;
};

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

}  // namespace gfx
