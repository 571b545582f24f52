#include "gfx/display_list.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "gfx/text.h"

namespace gfx {

namespace {
thread_local DisplayList* t_list = nullptr;
thread_local const FrameBuffer* t_fb = nullptr;
thread_local const FrameBuffer* t_clipFb = nullptr;
thread_local Rect t_clip;

int32_t PackRgb(uint8_t r, uint8_t g, uint8_t b) { return (r << 16) | (g << 8) | b; }
uint8_t R(int32_t rgb) { return static_cast<uint8_t>(rgb >> 16); }
uint8_t G(int32_t rgb) { return static_cast<uint8_t>(rgb >> 8); }
uint8_t B(int32_t rgb) { return static_cast<uint8_t>(rgb); }
}  // namespace

void DisplayList::Clear() {
  ops_.clear();
  text_.clear();
  bounds_.clear();
  boundsFor_ = nullptr;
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

void DisplayList::Draw(size_t i, FrameBuffer* fb, std::string& text) const {
  const Op& op = ops_[i];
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

void DisplayList::Replay(FrameBuffer* fb) const {
  std::string text;
  for (size_t i = 0; i < ops_.size(); ++i) Draw(i, fb, text);
}

const std::vector<Rect>& DisplayList::Bounds(const FrameBuffer* fb) {
  if (boundsFor_ == fb && bounds_.size() == ops_.size()) return bounds_;
  bounds_.clear();
  bounds_.reserve(ops_.size());
  const Rect whole = ScreenRect(fb);
  std::string text;
  for (const Op& op : ops_) {
    const int32_t* v = op.v;
    Rect r;
    switch (op.kind) {
      case kText:
        text.assign(text_, op.textOffset, op.textLength);
        r = TextBounds(fb, v[0], v[1], v[2], text.c_str(), v[3], v[4], v[5]);
        break;
      case kHorizontalLine:
        if (v[1] >= 0 && v[1] < fb->height) r = {std::max(v[0], 0), v[1], std::min(v[2], fb->width), v[1] + 1};
        break;
      case kLine:
        // A line with an end off the screen keeps its pixels by offset in the buffer,
        // so they may wrap into other rows: counted as the whole screen.
        if (v[0] == v[2] && v[1] == v[3]) break;
        if (whole.Contains({v[0], v[1], v[0] + 1, v[1] + 1}) && whole.Contains({v[2], v[3], v[2] + 1, v[3] + 1}))
          r = {std::min(v[0], v[2]), std::min(v[1], v[3]), std::max(v[0], v[2]) + 1, std::max(v[1], v[3]) + 1};
        else
          r = whole;
        break;
      case kCopyRunDown:
        // Its source row is part of it: whoever redraws the copy redraws the row too.
        if (v[2] >= 0 && v[3] < fb->height && v[3] > v[2])
          r = {std::max(v[0], 0), v[2], std::min(v[1], fb->width - 1) + 1, v[3] + 1};
        break;
    }
    if (r.Empty()) r = {};
    bounds_.push_back(r);
  }
  boundsFor_ = fb;
  return bounds_;
}

bool DisplayList::SameOp(size_t i, const DisplayList& o) const {
  const Op &a = ops_[i], &b = o.ops_[i];
  if (a.kind != b.kind || a.rgb != b.rgb || memcmp(a.v, b.v, sizeof a.v) != 0 || a.textLength != b.textLength)
    return false;
  return a.textLength == 0 ||
         text_.compare(a.textOffset, a.textLength, o.text_, b.textOffset, b.textLength) == 0;
}

namespace {

// Adds r to a set of disjoint rectangles, merging it with every one it meets (and
// the merged one again) so that the set stays disjoint.
void AddDisjoint(std::vector<Rect>& rects, Rect r) {
  for (bool merged = true; merged;) {
    merged = false;
    for (size_t i = 0; i < rects.size(); ++i) {
      if (rects[i].Intersects(r)) {
        r = r.United(rects[i]);
        rects[i] = rects.back();
        rects.pop_back();
        merged = true;
        break;
      }
    }
  }
  rects.push_back(r);
}

// Merges the two rectangles whose union adds the least area until at most max remain.
void CapCount(std::vector<Rect>& rects, size_t max) {
  while (rects.size() > max) {
    size_t bi = 0, bj = 1;
    int64_t best = INT64_MAX;
    for (size_t i = 0; i < rects.size(); ++i)
      for (size_t j = i + 1; j < rects.size(); ++j) {
        const int64_t extra = rects[i].United(rects[j]).Area() - rects[i].Area() - rects[j].Area();
        if (extra < best) best = extra, bi = i, bj = j;
      }
    const Rect u = rects[bi].United(rects[bj]);
    rects.erase(rects.begin() + static_cast<std::ptrdiff_t>(bj));
    rects.erase(rects.begin() + static_cast<std::ptrdiff_t>(bi));
    AddDisjoint(rects, u);
  }
}

}  // namespace

bool DisplayList::ChangedRects(DisplayList& shown, const FrameBuffer* fb, std::vector<Rect>& rects) {
  rects.clear();
  const std::vector<Rect>& mine = Bounds(fb);
  const std::vector<Rect>& theirs = shown.Bounds(fb);
  // A call that differs from the one at the same place in the shown list changes the
  // pixels of both; everywhere else both frames draw the same calls in the same order.
  const size_t common = std::min(ops_.size(), shown.ops_.size());
  for (size_t i = 0; i < common; ++i) {
    if (SameOp(i, shown)) continue;
    if (!mine[i].Empty()) AddDisjoint(rects, mine[i]);
    if (!theirs[i].Empty()) AddDisjoint(rects, theirs[i]);
  }
  for (size_t i = common; i < mine.size(); ++i)
    if (!mine[i].Empty()) AddDisjoint(rects, mine[i]);
  for (size_t i = common; i < theirs.size(); ++i)
    if (!theirs[i].Empty()) AddDisjoint(rects, theirs[i]);
  // A block copy redrawn in part would read a source row not drawn again: the
  // rectangles grow to hold every copy they meet, until none sticks out of them.
  const int64_t limit = ScreenRect(fb).Area() * kMaxChangedPercent / 100;
  for (bool grew = true; grew;) {
    grew = false;
    CapCount(rects, kMaxChangedRects);
    int64_t area = 0;
    for (const Rect& r : rects) area += r.Area();
    if (area > limit) return false;
    for (size_t i = 0; i < mine.size(); ++i) {
      if (ops_[i].kind != kCopyRunDown) continue;
      const Rect& b = mine[i];
      // The rectangles are disjoint: b meets one and lies inside it, or it sticks out.
      auto met = std::find_if(rects.begin(), rects.end(), [&](const Rect& r) { return r.Intersects(b); });
      if (met != rects.end() && !met->Contains(b)) {
        AddDisjoint(rects, b);
        grew = true;
      }
    }
  }
  return true;
}

void DisplayList::ReplayClipped(FrameBuffer* fb, const std::vector<Rect>& rects) const {
  std::string text;
  for (const Rect& r : rects) {
    ClipScope clip(fb, r);
    for (size_t i = 0; i < ops_.size() && i < bounds_.size(); ++i)
      if (r.Intersects(bounds_[i])) Draw(i, fb, text);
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

ClipScope::ClipScope(const FrameBuffer* fb, const Rect& clip) {
  t_clipFb = fb;
  t_clip = clip;
}

ClipScope::~ClipScope() { t_clipFb = nullptr; }

const Rect* ClipFor(const FrameBuffer* fb, int target) {
  return (t_clipFb && target == 0 && fb == t_clipFb) ? &t_clip : nullptr;
}

}  // namespace gfx
