#include "gfx/text.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <atomic>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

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

struct FontSlot {
  FT_Face face = nullptr;
  int fontSize = 0;
  std::unordered_map<uint64_t, CachedGlyph> cache;
};

std::mutex g_fontMutex;  // guards everything below
FT_Library g_library = nullptr;
FontSlot g_slots[gfx::kFontSlots];
std::atomic<bool> g_cacheOn{true};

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
void Blit(FrameBuffer* fb, uint8_t* buf, const GlyphView& gv, FT_Vector pen, int mirrored, int rotated, int flipped,
          uint8_t r, uint8_t g, uint8_t b) {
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
      if (x < 0 || x >= fb->width) continue;
      int64_t off = x * ps + y * line;
      if (off < 0 || off + ps > mem) continue;
      BlendPixel(fb, buf + off, a, r, g, b);
    }
  }
}

bool SlotUsable(int slot) { return slot >= 0 && slot < gfx::kFontSlots && g_slots[slot].face; }

}  // namespace

void TTFLoad(const char* path, int size, int slot) {
  std::lock_guard lock(g_fontMutex);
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
  s.cache.clear();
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
  std::lock_guard lock(g_fontMutex);
  if (!SlotUsable(slot)) return 0;
  FontSlot& s = g_slots[slot];
  uint8_t* buf = TargetBuffer(fb, target);
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  const size_t len = strlen(text);
  FT_Vector pen{static_cast<FT_Pos>(x) * 64, static_cast<FT_Pos>(y) * 64};
  size_t pos = 0;
  int valid;
  uint32_t cp;
  while (utf8_get_next_char(bytes, len, &pos, &valid, &cp) == 1) {
    GlyphView gv;
    if (!Render(s, cp, pen, gv)) continue;
    Blit(fb, buf, gv, pen, mirrored, rotated, flipped, r, g, b);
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
  FT_Pos sumX = 0;
  size_t pos = 0;
  int valid;
  uint32_t cp;
  while (utf8_get_next_char(bytes, len, &pos, &valid, &cp) == 1) {
    GlyphView gv;
    if (!Render(s, cp, FT_Vector{0, 0}, gv)) continue;
    sumX += gv.advX;
  }
  return static_cast<int>(sumX / 64);
}

namespace gfx {

void SetGlyphCacheEnabled(bool on) { g_cacheOn.store(on); }

bool FontSlotLoaded(int slot) {
  std::lock_guard lock(g_fontMutex);
  return SlotUsable(slot);
}

void TTFUnloadAll() {
  std::lock_guard lock(g_fontMutex);
  for (auto& s : g_slots) {
    if (s.face) FT_Done_Face(s.face);
    s.face = nullptr;
    s.cache.clear();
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
