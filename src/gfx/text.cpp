#include "gfx/text.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "gfx/display_list.h"
#include "gfx/utf8.h"
#include "platform/log.h"
#include "platform/paths.h"

using platform::LogError;
using platform::LogInfo;

namespace {

// A rendered glyph as the drawing needs it: the 8-bit coverage bitmap and the metrics
// (26.6 fixed point) that place it.
struct GlyphView {
  const uint8_t* bits = nullptr;
  int rows = 0;
  int pitch = 0;
  FT_Pos height = 0;
  FT_Pos bearingY = 0;
  FT_Pos advX = 0;
  FT_Pos advY = 0;
};

struct CachedGlyph {
  bool ok = false;  // false: FreeType could not load it; skipped like uncached
  GlyphView view;
  std::vector<uint8_t> bits;
};

// Cached glyphs of one slot, keyed by code point and the pen's sub-pixel position
// (which changes the rendering). Bounded: a full table starts again.
constexpr size_t kMaxCachedPerSlot = 4096;

// A whole text as putString would blend it at pen (0, 0): every covered pixel, in the
// order the glyphs put them down (glyphs may overlap by a pixel, and blending twice is
// not blending once), relative to the pen. Drawing it elsewhere moves every pixel by
// the pen, which equals drawing the glyphs anew as long as no pen position the glyph
// loop divides is negative (checked against the minima below).
struct CachedText {
  struct Px {
    int16_t dx, dy;
    uint8_t a;
  };
  std::vector<Px> px;
  // For 4-byte pixels and rows of offsetsLine bytes (made on first use): byte offsets
  // of px, or, when no two glyphs cover the same pixel (then the order does not
  // matter), of the fully covered pixels and the partly covered ones apart.
  bool overlaps = false;
  std::vector<int32_t> offsets, solid;
  std::vector<uint8_t> partialAlpha;
  std::vector<int32_t> partialOffsets;
  int64_t offsetsLine = -1;
  // The colour's share of each blended pixel (of offsets when overlaps, else of
  // partialOffsets), for the colour termsColour (0x00RRGGBB; made on first use, and
  // again when the text comes in another colour): B and R in bytes 0 and 2, G in 1.
  std::vector<uint32_t> terms;
  uint32_t termsColour = UINT32_MAX;
  bool usable = true;  // false: some pixel lies too far for the offsets; drawn glyph by glyph
  int minDx = 0, maxDx = 0, minDy = 0, maxDy = 0;
  FT_Pos minPenX = 0, minPenY = 0, minBottom = 0;  // 26.6, relative to the pen
  size_t bytes = 0;      // counted against the slot's bound
  uint64_t lastUse = 0;  // g_textUses when last looked up
};

// Whole texts per slot: the screens draw the same few dozen strings every frame, but
// values that change (frequency, power, temperatures) keep adding new ones, and a text
// of the large fonts holds thousands of pixels. Every kSweepEvery lookups the texts not
// drawn since the last sweep go (old values), so the cache holds what the screens draw
// now, not everything they ever drew; and it is bounded by count and by bytes, starting
// again when either is reached.
constexpr size_t kMaxCachedTextsPerSlot = 512;
constexpr size_t kMaxCachedTextBytesPerSlot = size_t{1} << 20;
constexpr uint64_t kSweepEvery = 4096;  // lookups of all slots: dozens of whole frames
// A text longer than this is drawn glyph by glyph (nothing on screen comes close).
constexpr size_t kMaxCachedTextBytes = 128;

// Looked up by the caller's bytes, without making a string of them first.
struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
template <typename T>
using TextMap = std::unordered_map<std::string, T, TextHash, std::equal_to<>>;

struct FontSlot {
  FT_Face face = nullptr;
  int fontSize = 0;
  std::unordered_map<uint64_t, CachedGlyph> cache;
  TextMap<CachedText> texts;
  size_t textBytes = 0;  // what texts holds, counted with the offsets its drawing adds
  TextMap<int> widths;
  void ClearCaches() {
    cache.clear();
    texts.clear();
    textBytes = 0;
    widths.clear();
  }
};

std::mutex g_fontMutex;  // guards everything below
FT_Library g_library = nullptr;
FontSlot g_slots[gfx::kFontSlots];
std::atomic<bool> g_cacheOn{true};
std::atomic<uint64_t> g_fontGeneration{0};

const FT_Matrix kIdentity = {0x10000, 0, 0, 0x10000};

uint64_t CacheKey(uint32_t cp, FT_Pos fracX, FT_Pos fracY) {
  return static_cast<uint64_t>(cp) | (static_cast<uint64_t>(fracX & 63) << 21) |
         (static_cast<uint64_t>(fracY & 63) << 27);
}

// Loads and renders one character with the pen as the transform's translation.
bool RenderUncached(FT_Face face, uint32_t cp, FT_Vector pen, GlyphView& out) {
  FT_Matrix m = kIdentity;
  FT_Set_Transform(face, &m, &pen);
  if (FT_Load_Char(face, cp, FT_LOAD_RENDER) != 0) return false;
  FT_GlyphSlot gs = face->glyph;
  out.bits = gs->bitmap.buffer;
  out.rows = static_cast<int>(gs->bitmap.rows);
  out.pitch = gs->bitmap.pitch;
  out.height = gs->metrics.height;
  out.bearingY = gs->metrics.horiBearingY;
  out.advX = gs->advance.x;
  out.advY = gs->advance.y;
  if (out.pitch < 0 || !out.bits) out.rows = 0;  // nothing we can draw from
  return true;
}

// The same glyph from the cache. Moving the outline by whole pixels does not change its
// rendering, so only the sub-pixel part of the pen is part of the key.
bool RenderCached(FontSlot& s, uint32_t cp, FT_Vector pen, GlyphView& out) {
  uint64_t key = CacheKey(cp, pen.x, pen.y);
  auto it = s.cache.find(key);
  if (it == s.cache.end()) {
    if (s.cache.size() >= kMaxCachedPerSlot) s.cache.clear();
    CachedGlyph g;
    GlyphView v;
    FT_Vector frac{pen.x & 63, pen.y & 63};
    g.ok = RenderUncached(s.face, cp, frac, v);
    if (g.ok) {
      g.view = v;
      g.bits.assign(v.bits, v.bits + static_cast<size_t>(v.rows) * (v.rows ? v.pitch : 0));
      g.view.bits = g.bits.data();
    }
    it = s.cache.emplace(key, std::move(g)).first;
  }
  if (!it->second.ok) return false;
  out = it->second.view;
  return true;
}

bool Render(FontSlot& s, uint32_t cp, FT_Vector pen, GlyphView& out) {
  return g_cacheOn.load(std::memory_order_relaxed) ? RenderCached(s, cp, pen, out)
                                                   : RenderUncached(s.face, cp, pen, out);
}

void BlendPixel(FrameBuffer* fb, uint8_t* p, uint8_t a, uint8_t r, uint8_t g, uint8_t b) {
  using gfx::BlendComponent;
  if (a == 255 && fb->pixelSize != 2) {  // the inside of a glyph: the colour itself
    p[0] = b;
    p[1] = g;
    p[2] = r;
    if (fb->pixelSize == 4) p[3] = 0;
    return;
  }
  if (fb->pixelSize == 2) {
    uint8_t orr, og, ob;
    UnpackPixel(fb, p, orr, og, ob);
    PackPixel(fb, p, BlendComponent(orr, a, r), BlendComponent(og, a, g), BlendComponent(ob, a, b));
    return;
  }
  p[0] = BlendComponent(p[0], a, b);
  p[1] = BlendComponent(p[1], a, g);
  p[2] = BlendComponent(p[2], a, r);
  if (fb->pixelSize == 4) p[3] = 0;
}

// Puts one glyph's coverage onto the buffer; pixels outside the screen's columns or
// whose bytes would not lie wholly inside the buffer are skipped.
bool OutsideClip(const gfx::Rect* clip, int64_t x, int64_t y) {
  return clip && (x < clip->x0 || x >= clip->x1 || y < clip->y0 || y >= clip->y1);
}

void Blit(FrameBuffer* fb, uint8_t* buf, const GlyphView& gv, FT_Vector pen, int mirrored, int rotated, int flipped,
          uint8_t r, uint8_t g, uint8_t b, const gfx::Rect* clip) {
  const int64_t ps = fb->pixelSize, line = fb->lineLength, mem = fb->memSize;
  if (ps < 2) return;
  const int64_t penX = pen.x / 64, penY = pen.y / 64;
  const int64_t bottom = (pen.y + gv.height - gv.bearingY) / 64;  // row of the bitmap's last line
  const int64_t below = bottom - penY;                             // how far it hangs below the baseline
  for (int i = 0; i < gv.rows; ++i) {
    const uint8_t* src = gv.bits + static_cast<size_t>(gv.rows - 1 - i) * gv.pitch;
    for (int j = 0; j < gv.pitch; ++j) {
      uint8_t a = src[j];
      if (!a) continue;  // zero coverage leaves the pixel as it was
      int64_t x, y;
      if (rotated) {
        x = penX - (below - i);
        y = penY + (mirrored ? -j : j);
      } else {
        x = mirrored ? penX - j : penX + j;
        y = flipped ? penY - (below - i) : bottom - i;
      }
      // Kept inside its row too: text running past the right edge must not
      // reappear at the left of the next row.
      if (x < 0 || x >= fb->width || OutsideClip(clip, x, y)) continue;
      int64_t off = x * ps + y * line;
      if (off < 0 || off + ps > mem) continue;
      BlendPixel(fb, buf + off, a, r, g, b);
    }
  }
}

FT_Pos FloorDiv64(FT_Pos v) { return v >= 0 ? v / 64 : -((-v + 63) / 64); }

// Renders a plain (not mirrored, rotated or flipped) text at pen (0, 0) into a cached
// pixel list, following Blit's arithmetic with floor division in place of C's
// truncation (they agree wherever the drawing pen keeps every divided value >= 0).
CachedText BuildText(FontSlot& s, const char* text, size_t len) {
  CachedText t;
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  FT_Vector pen{0, 0};
  size_t pos = 0;
  int valid;
  uint32_t cp;
  bool first = true;
  while (utf8_get_next_char(bytes, len, &pos, &valid, &cp) == 1) {
    GlyphView gv;
    if (!RenderCached(s, cp, pen, gv)) continue;
    const FT_Pos bottomNum = pen.y + gv.height - gv.bearingY;
    t.minPenX = first ? pen.x : std::min(t.minPenX, pen.x);
    t.minPenY = first ? pen.y : std::min(t.minPenY, pen.y);
    t.minBottom = first ? bottomNum : std::min(t.minBottom, bottomNum);
    first = false;
    const FT_Pos penX = FloorDiv64(pen.x), bottom = FloorDiv64(bottomNum);
    for (int i = 0; i < gv.rows; ++i) {
      const uint8_t* src = gv.bits + static_cast<size_t>(gv.rows - 1 - i) * gv.pitch;
      for (int j = 0; j < gv.pitch; ++j) {
        if (!src[j]) continue;
        const FT_Pos dx = penX + j, dy = bottom - i;
        if (dx < INT16_MIN || dx > INT16_MAX || dy < INT16_MIN || dy > INT16_MAX) {
          t.usable = false;
          return t;
        }
        if (t.px.empty()) {
          t.minDx = t.maxDx = static_cast<int>(dx);
          t.minDy = t.maxDy = static_cast<int>(dy);
        }
        t.minDx = std::min<int>(t.minDx, static_cast<int>(dx));
        t.maxDx = std::max<int>(t.maxDx, static_cast<int>(dx));
        t.minDy = std::min<int>(t.minDy, static_cast<int>(dy));
        t.maxDy = std::max<int>(t.maxDy, static_cast<int>(dy));
        t.px.push_back({static_cast<int16_t>(dx), static_cast<int16_t>(dy), src[j]});
      }
    }
    pen.x += gv.advX;
    pen.y += gv.advY;
  }
  std::vector<std::pair<int16_t, int16_t>> at;
  at.reserve(t.px.size());
  for (const CachedText::Px& p : t.px) at.emplace_back(p.dy, p.dx);
  std::sort(at.begin(), at.end());
  t.overlaps = std::adjacent_find(at.begin(), at.end()) != at.end();
  return t;
}

// Draws a cached text with the pen at (x, y); false when the pen is where the cached
// offsets would not match the glyph loop (the caller then draws glyph by glyph).
bool DrawCachedText(FrameBuffer* fb, uint8_t* buf, CachedText& t, int x, int y, uint8_t r, uint8_t g,
                    uint8_t b, const gfx::Rect* clip) {
  const FT_Pos px = static_cast<FT_Pos>(x) * 64, py = static_cast<FT_Pos>(y) * 64;
  if (!t.usable || px + t.minPenX < 0 || py + t.minPenY < 0 || py + t.minBottom < 0) return false;
  const int64_t ps = fb->pixelSize, line = fb->lineLength, mem = fb->memSize;
  if (ps < 2 || t.px.empty()) return true;
  const bool inside = x + t.minDx >= 0 && x + t.maxDx < fb->width && y + t.minDy >= 0 &&
                      (x + t.maxDx) * ps + static_cast<int64_t>(y + t.maxDy) * line + ps <= mem &&
                      !OutsideClip(clip, x + t.minDx, y + t.minDy) && !OutsideClip(clip, x + t.maxDx, y + t.maxDy);
  if (inside && ps == 4 && line <= (INT32_MAX >> 17)) {
    const int32_t ln = static_cast<int32_t>(line);
    if (t.offsetsLine != line) {
      t.offsets.clear();
      t.solid.clear();
      t.partialOffsets.clear();
      t.partialAlpha.clear();
      for (const CachedText::Px& p : t.px) {
        const int32_t off = p.dx * 4 + p.dy * ln;
        if (t.overlaps) {
          t.offsets.push_back(off);
        } else if (p.a == 255) {
          t.solid.push_back(off);
        } else {
          t.partialOffsets.push_back(off);
          t.partialAlpha.push_back(p.a);
        }
      }
      t.offsetsLine = line;
      t.termsColour = UINT32_MAX;
    }
    // BlendComponent without a branch (full coverage gives the colour itself), and
    // x / 255 as (x + 1 + (x >> 8)) >> 8, exact for every product of two bytes.
    // Blue and red travel together in the two 16-bit halves of one word (a product of
    // two bytes and the rounding terms stay below 2^16, so no half carries into the
    // other), green alone: the same results as one component at a time. The word holds
    // the pixel's bytes B, G, R, 0 in memory order, so this needs a little-endian machine.
    static_assert(std::endian::native == std::endian::little);
    // The colour's share of a pixel depends only on its coverage: the screens draw a
    // text in the same colour frame after frame, so it is worked out once and kept.
    // Each byte of the sum of the two shares stays at or below 255: no carry between them.
    auto div255x2 = [](uint32_t x) { return ((x + 0x00010001u + ((x >> 8) & 0x00FF00FFu)) >> 8) & 0x00FF00FFu; };
    const uint32_t colour = (static_cast<uint32_t>(r) << 16) | (static_cast<uint32_t>(g) << 8) | b;
    if (t.termsColour != colour) {
      const uint32_t colourBr = colour & 0x00FF00FFu, colourG = g;
      auto share = [&](unsigned a) { return div255x2(colourBr * a) | (div255x2(colourG * a) << 8); };
      t.terms.clear();
      if (t.overlaps)
        for (const CachedText::Px& p : t.px) t.terms.push_back(share(p.a));
      else
        for (uint8_t a : t.partialAlpha) t.terms.push_back(share(a));
      t.termsColour = colour;
    }
    auto blend = [&](uint8_t* d, unsigned a, uint32_t term) {
      uint32_t px;
      memcpy(&px, d, 4);
      const uint32_t na = 255 - a;
      px = (div255x2((px & 0x00FF00FFu) * na) | (div255x2(((px >> 8) & 0xFFu) * na) << 8)) + term;
      memcpy(d, &px, 4);
    };
    // The tables are read through local pointers: the stores into the picture may
    // alias anything as far as the compiler knows, which would reload them per pixel.
    uint8_t* origin = buf + static_cast<int64_t>(x) * 4 + static_cast<int64_t>(y) * line;
    const uint32_t* terms = t.terms.data();
    if (t.overlaps) {
      const CachedText::Px* px = t.px.data();
      const int32_t* offsets = t.offsets.data();
      for (size_t i = 0, n = t.px.size(); i < n; ++i) blend(origin + offsets[i], px[i].a, terms[i]);
      return true;
    }
    const uint32_t solid = colour;  // B, G, R, 0 in memory order
    for (const int32_t *off = t.solid.data(), *end = off + t.solid.size(); off != end; ++off)
      memcpy(origin + *off, &solid, 4);
    const int32_t* offsets = t.partialOffsets.data();
    const uint8_t* alpha = t.partialAlpha.data();
    for (size_t i = 0, n = t.partialOffsets.size(); i < n; ++i) blend(origin + offsets[i], alpha[i], terms[i]);
    return true;
  }
  for (const CachedText::Px& p : t.px) {
    const int64_t X = static_cast<int64_t>(x) + p.dx, Y = static_cast<int64_t>(y) + p.dy;
    if (X < 0 || X >= fb->width || OutsideClip(clip, X, Y)) continue;
    const int64_t off = X * ps + Y * line;
    if (off < 0 || off + ps > mem) continue;
    BlendPixel(fb, buf + off, p.a, r, g, b);
  }
  return true;
}

uint64_t g_textUses = 0;  // lookups of whole texts, all slots

// Lets go of the texts of every slot not looked up since the last sweep.
void SweepTexts() {
  for (FontSlot& s : g_slots) {
    for (auto it = s.texts.begin(); it != s.texts.end();) {
      if (it->second.lastUse + kSweepEvery <= g_textUses) {
        s.textBytes -= it->second.bytes;
        it = s.texts.erase(it);
      } else {
        ++it;
      }
    }
  }
}

CachedText& TextFor(FontSlot& s, const char* text, size_t len) {
  if (++g_textUses % kSweepEvery == 0) SweepTexts();
  auto it = s.texts.find(std::string_view(text, len));
  if (it != s.texts.end()) {
    it->second.lastUse = g_textUses;
    return it->second;
  }
  CachedText t = BuildText(s, text, len);
  // Each pixel: its entry, and later one or two offsets and an alpha byte.
  t.bytes = len + sizeof(CachedText) +
            t.px.size() * (sizeof(CachedText::Px) + 2 * sizeof(int32_t) + 1 + sizeof(uint32_t));
  t.lastUse = g_textUses;
  if (s.texts.size() >= kMaxCachedTextsPerSlot || s.textBytes + t.bytes > kMaxCachedTextBytesPerSlot) {
    s.texts.clear();
    s.textBytes = 0;
  }
  s.textBytes += t.bytes;
  return s.texts.emplace(std::string(text, len), std::move(t)).first->second;
}

bool SlotUsable(int slot) { return slot >= 0 && slot < gfx::kFontSlots && g_slots[slot].face; }

}  // namespace

size_t gfx::CachedTextBytes() {
  std::lock_guard l(g_fontMutex);
  size_t n = 0;
  for (const FontSlot& s : g_slots) n += s.textBytes;
  return n;
}

gfx::Rect gfx::TextBounds(const FrameBuffer* fb, int slot, int x, int y, const char* text, int mirrored,
                          int rotated, int flipped) {
  if (!text || !fb) return {};
  const Rect whole = ScreenRect(fb);
  std::lock_guard lock(g_fontMutex);
  if (!SlotUsable(slot) || fb->pixelSize < 2) return {};
  const size_t len = strlen(text);
  if (mirrored || rotated || flipped || len > kMaxCachedTextBytes) return whole;
  const CachedText& t = TextFor(g_slots[slot], text, len);
  // The cached pixels are the drawn ones only where the drawing takes them from the cache.
  const FT_Pos px = static_cast<FT_Pos>(x) * 64, py = static_cast<FT_Pos>(y) * 64;
  if (!t.usable || px + t.minPenX < 0 || py + t.minPenY < 0 || py + t.minBottom < 0) return whole;
  if (t.px.empty()) return {};
  const int64_t x0 = std::max<int64_t>(int64_t{x} + t.minDx, 0), x1 = std::min<int64_t>(int64_t{x} + t.maxDx + 1, fb->width);
  const int64_t y0 = std::max<int64_t>(int64_t{y} + t.minDy, 0), y1 = std::min<int64_t>(int64_t{y} + t.maxDy + 1, fb->height);
  if (x1 <= x0 || y1 <= y0) return {};
  return {static_cast<int32_t>(x0), static_cast<int32_t>(y0), static_cast<int32_t>(x1), static_cast<int32_t>(y1)};
}

void TTFLoad(const char* path, int size, int slot) {
  std::lock_guard lock(g_fontMutex);
  g_fontGeneration.fetch_add(1);
  LogInfo("Iinitializing FreeType");
  // One library for every slot: initialising a new one per font would orphan the
  // faces already loaded.
  if (!g_library && FT_Init_FreeType(&g_library) != 0) {
    LogError("Error initializing FreeType");
    g_library = nullptr;
    return;
  }
  LogInfo("Loading face: filename=%s", path ? path : "");
  if (slot < 0 || slot >= gfx::kFontSlots || !path) {
    LogError("FreeType: no font slot %d", slot);
    return;
  }
  FontSlot& s = g_slots[slot];
  if (s.face) {  // loaded again: the new face replaces the old one
    FT_Done_Face(s.face);
    s.face = nullptr;
  }
  s.ClearCaches();
  s.fontSize = size;
  std::string file = platform::MapPath(path);
  FT_Error err = FT_New_Face(g_library, file.c_str(), 0, &s.face);
  if (err == FT_Err_Unknown_File_Format) {
    LogError("FreeType: file format not supported");
    s.face = nullptr;
    return;
  }
  if (err != 0) {
    LogError("FreeType: file error");
    s.face = nullptr;
    return;
  }
  LogInfo("Face loaded");
  if (FT_Set_Pixel_Sizes(s.face, 0, size > 0 ? size : 1) != 0) LogError("Error Setting Pixel Size");
  LogInfo("Pixel size sat");
}

int putString(int slot, int x, int y, const char* text, uint8_t r, uint8_t g, uint8_t b, FrameBuffer* fb,
              int mirrored, int rotated, int flipped, int target) {
  if (!text || !fb) return 0;
  if (auto* list = gfx::RecordingFor(fb, target)) {
    list->AddText(slot, x, y, text, r, g, b, mirrored, rotated, flipped);
    return 0;
  }
  std::lock_guard lock(g_fontMutex);
  if (!SlotUsable(slot)) return 0;
  FontSlot& s = g_slots[slot];
  uint8_t* buf = TargetBuffer(fb, target);
  const gfx::Rect* clip = gfx::ClipFor(fb, target);
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  const size_t len = strlen(text);
  if (g_cacheOn.load(std::memory_order_relaxed) && !mirrored && !rotated && !flipped && len <= kMaxCachedTextBytes &&
      DrawCachedText(fb, buf, TextFor(s, text, len), x, y, r, g, b, clip))
    return 0;
  FT_Vector pen{static_cast<FT_Pos>(x) * 64, static_cast<FT_Pos>(y) * 64};
  size_t pos = 0;
  int valid;
  uint32_t cp;
  while (utf8_get_next_char(bytes, len, &pos, &valid, &cp) == 1) {
    GlyphView gv;
    if (!Render(s, cp, pen, gv)) continue;
    Blit(fb, buf, gv, pen, mirrored, rotated, flipped, r, g, b, clip);
    if (rotated) {
      pen.y += mirrored ? -gv.advX : gv.advX;
    } else {
      pen.x += mirrored ? -gv.advX : gv.advX;
      pen.y += gv.advY;
    }
  }
  return 0;
}

int getStringSpace(int slot, const char* text) {
  if (!text) return 0;
  std::lock_guard lock(g_fontMutex);
  if (!SlotUsable(slot)) return 0;
  FontSlot& s = g_slots[slot];
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  const size_t len = strlen(text);
  const bool cacheOn = g_cacheOn.load(std::memory_order_relaxed) && len <= kMaxCachedTextBytes;
  if (cacheOn) {
    auto it = s.widths.find(std::string_view(text, len));
    if (it != s.widths.end()) return it->second;
  }
  FT_Pos sumX = 0;
  size_t pos = 0;
  int valid;
  uint32_t cp;
  while (utf8_get_next_char(bytes, len, &pos, &valid, &cp) == 1) {
    GlyphView gv;
    if (!Render(s, cp, FT_Vector{0, 0}, gv)) continue;
    sumX += gv.advX;
  }
  const int width = static_cast<int>(sumX / 64);
  if (cacheOn) {
    if (s.widths.size() >= kMaxCachedTextsPerSlot) s.widths.clear();
    s.widths.emplace(std::string(text, len), width);
  }
  return width;
}

namespace gfx {

void SetGlyphCacheEnabled(bool on) { g_cacheOn.store(on); }

bool FontSlotLoaded(int slot) {
  std::lock_guard lock(g_fontMutex);
  return SlotUsable(slot);
}

uint64_t FontGeneration() { return g_fontGeneration.load(); }

void TTFUnloadAll() {
  std::lock_guard lock(g_fontMutex);
  g_fontGeneration.fetch_add(1);
  for (auto& s : g_slots) {
    if (s.face) FT_Done_Face(s.face);
    s.face = nullptr;
    s.ClearCaches();
  }
  if (g_library) FT_Done_FreeType(g_library);
  g_library = nullptr;
}

}  // namespace gfx

namespace gfx {

const char* DevelopmentFontFile(const char* boardFile) {
  if (!strcmp(boardFile, "/opt/fonts/PTS55F_W.ttf")) return "/usr/share/fonts/truetype/paratype/PTS55F.ttf";
  if (!strcmp(boardFile, "/opt/fonts/PTS75F_W.ttf")) return "/usr/share/fonts/truetype/paratype/PTS75F.ttf";
  return boardFile;
}

bool LoadScreenFonts(bool developmentFiles) {
  bool all = true;
  for (const auto& f : kScreenFonts) {
    TTFLoad(developmentFiles ? DevelopmentFontFile(f.file) : f.file, f.size, f.slot);
    all &= FontSlotLoaded(f.slot);
  }
  return all;
}

}  // namespace gfx
