#include "gfx/display_list.h"

#include <cstring>

#include "gfx/text.h"

namespace gfx {

namespace {
thread_local DisplayList* t_list = nullptr;
thread_local const FrameBuffer* t_fb = nullptr;

int32_t PackRgb(uint8_t r, uint8_t g, uint8_t b) { return (r << 16) | (g << 8) | b; }
uint8_t R(int32_t rgb) { return static_cast<uint8_t>(rgb >> 16); }
uint8_t G(int32_t rgb) { return static_cast<uint8_t>(rgb >> 8); }
uint8_t B(int32_t rgb) { return static_cast<uint8_t>(rgb); }
}  // namespace

void DisplayList::Clear() {
  ops_.clear();
  text_.clear();
}

void DisplayList::Add(Kind kind, uint8_t r, uint8_t g, uint8_t b, std::initializer_list<int32_t> v,
                      const char* text) {
  Op& op = ops_.emplace_back();
  op.kind = kind;
  op.rgb = PackRgb(r, g, b);
  int i = 0;
  for (int32_t x : v) op.v[i++] = x;
  for (; i < 6; ++i) op.v[i] = 0;
  op.textOffset = op.textLength = 0;
  if (text) {
    const size_t n = strlen(text);
    op.textOffset = static_cast<int32_t>(text_.size());
    op.textLength = static_cast<int32_t>(n);
    text_.append(text, n);
  }
}

void DisplayList::AddText(int slot, int x, int y, const char* text, uint8_t r, uint8_t g, uint8_t b, int mirrored,
                          int rotated, int flipped) {
  Add(kText, r, g, b, {slot, x, y, mirrored, rotated, flipped}, text);
}

void DisplayList::AddHorizontalLine(int x0, int y, int x1, uint8_t r, uint8_t g, uint8_t b) {
  Add(kHorizontalLine, r, g, b, {x0, y, x1});
}

void DisplayList::AddLine(int x0, int y0, int x1, int y1, uint8_t r, uint8_t g, uint8_t b) {
  Add(kLine, r, g, b, {x0, y0, x1, y1});
}

void DisplayList::AddCopyRunDown(int x0, int x1, int y0, int y1) { Add(kCopyRunDown, 0, 0, 0, {x0, x1, y0, y1}); }

void DisplayList::Replay(FrameBuffer* fb) const {
  std::string text;
  for (const Op& op : ops_) {
    const int32_t* v = op.v;
    switch (op.kind) {
      case kText:
        text.assign(text_, op.textOffset, op.textLength);
        putString(v[0], v[1], v[2], text.c_str(), R(op.rgb), G(op.rgb), B(op.rgb), fb, v[3], v[4], v[5], 0);
        break;
      case kHorizontalLine:
        DrawHorizontalLine(v[0], v[1], v[2], R(op.rgb), G(op.rgb), B(op.rgb), fb, 0);
        break;
      case kLine:
        DrawLine(v[0], v[1], v[2], v[3], R(op.rgb), G(op.rgb), B(op.rgb), fb, 0);
        break;
      case kCopyRunDown:
        CopyRunDown(fb, v[0], v[1], v[2], v[3]);
        break;
    }
  }
}

bool DisplayList::SameAs(const DisplayList& o) const {
  return ops_.size() == o.ops_.size() && text_ == o.text_ &&
         (ops_.empty() || memcmp(ops_.data(), o.ops_.data(), ops_.size() * sizeof(Op)) == 0);
}

FrameRecorder::FrameRecorder(DisplayList& list, const FrameBuffer* fb) {
  t_list = &list;
  t_fb = fb;
}

FrameRecorder::~FrameRecorder() {
  t_list = nullptr;
  t_fb = nullptr;
}

DisplayList* RecordingFor(const FrameBuffer* fb, int target) {
  return (t_list && target == 0 && fb == t_fb) ? t_list : nullptr;
}

}  // namespace gfx
