/*
 * Keeps a copy of the framebuffer and turns its changes into what the web panel sends, plus the
 * small JSON texts. Poll copies the rectangles the framebuffer reports as changed into scratch_
 * while holding drawMutex, then compares them outside the lock against shadow_, updates shadow_
 * and logs the narrowed bands under rising numbers. ChangesSince lets each viewer catch up from
 * the number it saw last, and Encode packs the chosen rectangles from shadow_ as compressed RGBA.
 * MergeRects serves both sides, and ShownLabels and StatusLine read current texts and readings
 * from Works.
 */
#include "remote/web_stream.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "amp/errors.h"
#include "core/works.h"
#include "gfx/utf8.h"
#include "screen/main_screen.h"
#include "screen/status_texts.h"
#include "ui/button_bar.h"
#include "ui/labels.h"

namespace remote {

namespace {

// Length of the rectangle log; a viewer more than this many records behind gets the whole screen
// instead.
constexpr size_t kKeptRects = 512;
// With 8, changed rows 10 and 18 stay in one band, while rows 10 and 19 (gap 9) give two bands.
constexpr int kBandGapRows = 8;  // identical rows that split a changed area in two

// Little-endian, keeping only the low 16 bits: 0x1234 becomes 0x34, 0x12.
void Put16(std::vector<uint8_t>& o, uint32_t v) {
  o.push_back(static_cast<uint8_t>(v));
  o.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t>& o, uint32_t v) {
  Put16(o, v & 0xFFFF);
  Put16(o, v >> 16);
}

// A rectangle lying wholly outside the screen comes out with x1 <= x0 or y1 <= y0.
gfx::Rect Clip(gfx::Rect r, int w, int h) {
  r.x0 = std::max(r.x0, 0);
  r.y0 = std::max(r.y0, 0);
  r.x1 = std::min(r.x1, w);
  r.y1 = std::min(r.y1, h);
  return r;
}

}  // namespace

bool ScreenMirror::Poll(FrameBuffer* fb) {
  if (!fb) return false;
  std::vector<gfx::Rect> changed;
  bool first = false;
  {
    std::lock_guard l(fb->drawMutex);
    // A new size or pixel format, or the very first poll, starts shadow_ over from zeros and asks
    // the framebuffer for its changes since 0.
    if (width_ != fb->width || height_ != fb->height || pixelSize_ != fb->pixelSize || shadow_.empty()) {
      width_ = fb->width;
      height_ = fb->height;
      pixelSize_ = fb->pixelSize;
      shadow_.assign(static_cast<size_t>(width_) * height_ * pixelSize_, 0);
      fbSeq_ = 0;
      first = true;
    }
    fbSeq_ = gfx::ScreenChangesSince(fb, fbSeq_, changed);
    changed = MergeRects(std::move(changed));
    // Copy the changed parts, packed rectangle after rectangle.
    size_t need = 0;
    for (gfx::Rect& r : changed) {
      r = Clip(r, width_, height_);
      need += static_cast<size_t>(r.Area()) * pixelSize_;
    }
    scratch_.resize(need);
    uint8_t* to = scratch_.data();
    for (const gfx::Rect& r : changed) {
      if (r.Empty()) continue;
      const size_t n = static_cast<size_t>(r.x1 - r.x0) * pixelSize_;
      // Rows are packed back to back, n bytes each, while the source advances by lineLength, which
      // can exceed width times pixel size.
      for (int y = r.y0; y < r.y1; ++y, to += n)
        memcpy(to, fb->screen + static_cast<size_t>(y) * fb->lineLength + static_cast<size_t>(r.x0) * pixelSize_, n);
    }
  }
  // After a reset nothing is compared: scratch_ goes straight into shadow_, in the order it was
  // packed.
  if (first) {
    const uint8_t* from = scratch_.data();
    for (const gfx::Rect& r : changed) {
      const size_t n = static_cast<size_t>(r.x1 - r.x0) * pixelSize_;
      for (int y = r.y0; y < r.y1; ++y, from += n)
        memcpy(&shadow_[(static_cast<size_t>(y) * width_ + r.x0) * pixelSize_], from, n);
    }
    // seq_ keeps counting while the log is cleared, so oldest becomes seq_ and every viewer with
    // an older number redraws the full screen.
    log_.clear();
    Record(gfx::Rect{0, 0, width_, height_});
    return true;
  }
  // Keep only what differs from the mirror: bands of changed rows, each with the
  // columns that changed in it.
  bool any = false;
  const uint8_t* from = scratch_.data();
  for (const gfx::Rect& r : changed) {
    if (r.Empty()) continue;
    const size_t n = static_cast<size_t>(r.x1 - r.x0) * pixelSize_;
    gfx::Rect band;
    int lastChanged = -1;
    for (int y = r.y0; y < r.y1; ++y, from += n) {
      uint8_t* row = &shadow_[(static_cast<size_t>(y) * width_ + r.x0) * pixelSize_];
      // memcmp has already found a difference, so both scans below stop inside the row.
      if (memcmp(row, from, n) == 0) continue;
      any = true;
      size_t a = 0, b = n;
      while (row[a] == from[a]) ++a;
      while (row[b - 1] == from[b - 1]) --b;
      // Example with 4-byte pixels, differing bytes 9 to 13 (b = 14): a becomes 8, x0 = r.x0 + 2,
      // x1 = r.x0 + 4. Only bytes a to b are copied, since the rest already match.
      a -= a % pixelSize_;
      const int x0 = r.x0 + static_cast<int>(a / pixelSize_);
      const int x1 = r.x0 + static_cast<int>((b + pixelSize_ - 1) / pixelSize_);
      memcpy(row + a, from + a, b - a);
      if (!band.Empty() && y - lastChanged > kBandGapRows) {
        Record(band);
        band = {};
      }
      band = band.United(gfx::Rect{x0, y, x1, y + 1});
      lastChanged = y;
    }
    // Bands never cross input rectangles; each rectangle closes its own.
    if (!band.Empty()) Record(band);
  }
  return any;
}

void ScreenMirror::Record(const gfx::Rect& r) {
  // Records are numbered from 1, so since = 0 always means nothing seen yet.
  ++seq_;
  log_.push_back(r);
  if (log_.size() > kKeptRects) log_.pop_front();
}

uint64_t ScreenMirror::ChangesSince(uint64_t since, std::vector<gfx::Rect>& out) const {
  out.clear();
  if (since >= seq_) return seq_;
  // Example: seq_ 600 and 512 kept gives oldest 89; since 88 copies the whole log, since 87 needs
  // record 88, which is gone, and gets the full screen.
  const uint64_t oldest = seq_ - log_.size() + 1;
  if (since == 0 || since + 1 < oldest) {
    out.push_back({0, 0, width_, height_});
    return seq_;
  }
  std::vector<gfx::Rect> rects(log_.begin() + static_cast<std::ptrdiff_t>(since + 1 - oldest), log_.end());
  out = MergeRects(std::move(rects));
  return seq_;
}

// The count is written as 0 and patched at the end, after rectangles that fail to compress have
// been dropped.
void ScreenMirror::Encode(const std::vector<gfx::Rect>& rects, std::vector<uint8_t>& out, int level) const {
  out.push_back(kScreenUpdateMessage);
  const size_t countAt = out.size();
  Put16(out, 0);
  uint16_t count = 0;
  std::vector<uint8_t> rgba;
  for (gfx::Rect r : rects) {
    r = Clip(r, width_, height_);
    // Stops at 0xFFFF so the count fits in its u16.
    if (r.Empty() || count == 0xFFFF) continue;
    const int w = r.x1 - r.x0, h = r.y1 - r.y0;
    rgba.resize(static_cast<size_t>(w) * h * 4);
    uint8_t* p = rgba.data();
    FrameBuffer layout;  // UnpackPixel only looks at the pixel size
    layout.pixelSize = pixelSize_;
    for (int y = r.y0; y < r.y1; ++y) {
      const uint8_t* s = &shadow_[(static_cast<size_t>(y) * width_ + r.x0) * pixelSize_];
      // 4-byte pixels are read as blue, green, red in memory order; any other size goes through
      // UnpackPixel.
      if (pixelSize_ == 4) {
        for (int x = 0; x < w; ++x, s += 4, p += 4) {
          p[0] = s[2];
          p[1] = s[1];
          p[2] = s[0];
          p[3] = 255;
        }
      } else {
        for (int x = 0; x < w; ++x, s += pixelSize_, p += 4) {
          UnpackPixel(&layout, s, p[0], p[1], p[2]);
          p[3] = 255;
        }
      }
    }
    // compressBound is the worst case; out is shrunk to the real length after compressing.
    uLongf n = compressBound(static_cast<uLong>(rgba.size()));
    const size_t head = out.size();
    Put16(out, static_cast<uint32_t>(r.x0));
    Put16(out, static_cast<uint32_t>(r.y0));
    Put16(out, static_cast<uint32_t>(w));
    Put16(out, static_cast<uint32_t>(h));
    Put32(out, 0);
    const size_t data = out.size();
    out.resize(data + n);
    if (compress2(out.data() + data, &n, rgba.data(), static_cast<uLong>(rgba.size()), level) != Z_OK) {
      // Drops this rectangle's header so the message stays well formed.
      out.resize(head);
      continue;
    }
    out.resize(data + n);
    const uint32_t n32 = static_cast<uint32_t>(n);
    // Fills the u32 length placeholder, low byte first.
    for (int i = 0; i < 4; ++i) out[data - 4 + i] = static_cast<uint8_t>(n32 >> (8 * i));
    ++count;
  }
  out[countAt] = static_cast<uint8_t>(count);
  out[countAt + 1] = static_cast<uint8_t>(count >> 8);
}

// After each merge the scan starts again from the front. Example: 0..10 by 0..10 and 10..20 by
// 0..10 have areas 100 each and a union of 200, so they merge.
std::vector<gfx::Rect> MergeRects(std::vector<gfx::Rect> rects) {
  std::erase_if(rects, [](const gfx::Rect& r) { return r.Empty(); });
  // Overlapping or nearly touching rectangles become one while that costs little area.
  constexpr int kNear = 4;
  bool merged = true;
  while (merged) {
    merged = false;
    for (size_t i = 0; i < rects.size() && !merged; ++i)
      for (size_t j = i + 1; j < rects.size(); ++j) {
        const gfx::Rect a = rects[i], b = rects[j];
        const gfx::Rect grown{a.x0 - kNear, a.y0 - kNear, a.x1 + kNear, a.y1 + kNear};
        const gfx::Rect u = a.United(b);
        if (grown.Intersects(b) || u.Area() <= a.Area() + b.Area()) {
          rects[i] = u;
          rects.erase(rects.begin() + static_cast<std::ptrdiff_t>(j));
          merged = true;
          break;
        }
      }
  }
  // More than 24 after merging collapses to the single bounding box.
  if (rects.size() > kMaxRectsPerMessage) {
    gfx::Rect all;
    for (const gfx::Rect& r : rects) all = all.United(r);
    rects.assign(1, all);
  }
  return rects;
}

std::string JsonString(std::string_view s) {
  std::string out = "\"";
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  size_t pos = 0;
  while (pos < s.size()) {
    const size_t start = pos;
    int valid = 0;
    uint32_t cp = 0;
    // pos advances past each character; a negative return ends the text early.
    if (utf8_get_next_char(p, s.size(), &pos, &valid, &cp) < 0) break;
    if (!valid) {
      out += "\\ufffd";
      continue;
    }
    if (cp == '"' || cp == '\\') {
      out += '\\';
      out += static_cast<char>(cp);
    } else if (cp == '\n') {
      out += "\\n";
    } else if (cp < 0x20 || cp == 0x7F) {
      char b[8];
      snprintf(b, sizeof b, "\\u%04x", static_cast<unsigned>(cp));
      out += b;
    } else {
      // Valid characters keep their original bytes.
      out.append(s.substr(start, pos - start));
    }
  }
  out += '"';
  return out;
}

std::string HelloMessage(int width, int height) {
  return "{\"type\":\"hello\",\"width\":" + std::to_string(width) + ",\"height\":" + std::to_string(height) + "}";
}

std::string LabelsMessage(const std::string (&labels)[6]) {
  std::string out = "{\"type\":\"labels\",\"labels\":[";
  for (int i = 0; i < 6; ++i) {
    if (i) out += ',';
    out += JsonString(labels[i]);
  }
  return out + "]}";
}

std::string StatusMessage(std::string_view text) {
  return "{\"type\":\"status\",\"text\":" + JsonString(text) + "}";
}

namespace {
std::string Trimmed(const std::string& s) {
  // Trims spaces only; a string of spaces alone becomes empty.
  size_t a = s.find_first_not_of(' ');
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(' ');
  return s.substr(a, b - a + 1);
}
}  // namespace

void ShownLabels(Works& w, std::string (&out)[6]) {
  const int screen = w.screen;
  const ButtonTexts t = ShownButtonTexts(w, screen, Novamenu.copy(screen));
  for (int b = 0; b < 6; ++b) {
    const std::string up = Trimmed(t.upper[b]), low = Trimmed(t.lower[b]);
    // When either line is empty the other stands alone, with no newline.
    out[b] = up.empty() || low.empty() ? up + low : up + "\n" + low;
  }
}

std::string StatusLine(Works& w) {
  char power[48];
  // 10·log10(watts·1000): 100 W gives 50.0 dBm; zero or negative power shows 0.0.
  if (w.powerUnits == 1)
    snprintf(power, sizeof power, "FWD %.1f dBm", w.forwardPower > 0 ? 10.0 * std::log10(w.forwardPower * 1000.0) : 0.0);
  else
    snprintf(power, sizeof power, "FWD %.0f W", w.forwardPower.load());
  char swr[24];
  const double s = w.swr;
  // SWR below 1 or at least 100 shows as "---".
  if (s >= 1.0 && s < 100.0)
    snprintf(swr, sizeof swr, "SWR %.2f", s);
  else
    snprintf(swr, sizeof swr, "SWR ---");
  std::string line = Trimmed(BandBoxText(w.frequency, BandSpans(w)));
  line += "  ";
  line += power;
  line += "  ";
  line += swr;
  line += "  ";
  line += Trimmed(TemperatureLineText(w.temp1, w.temp2, w.cpuTemp, w.tempMode == 1));
  const int code = NewestErrorCode(w);
  // A negative code adds nothing; the second error line is added only when it is not empty.
  if (code >= 0) {
    const ErrorView e = ErrorDescriptorOf(w, code);
    line += "  E" + std::to_string(code) + " " + Trimmed(e.line1);
    const std::string l2 = Trimmed(e.line2);
    if (!l2.empty()) line += " " + l2;
  }
  return line;
}

}  // namespace remote
