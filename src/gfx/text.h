#pragma once
// TrueType text in numbered font slots (one face at one pixel size each), drawn
// anti-aliased over what is already in the buffer. Safe to call from any thread: one
// lock guards the FreeType state and the glyph cache (never held across a sleep).
#include <cstdint>

#include "gfx/framebuffer.h"

// Loads face 0 of the font file (mapped under the root) at the pixel size into slot
// 0..19. Never aborts: failures are logged and the slot draws nothing.
void TTFLoad(const char* path, int size, int slot);

// Draws UTF-8 text with the pen's left edge at x and the baseline at y.
// Layout flags (all 0 on every screen): mirrored runs the pen backwards with mirrored
// glyphs, rotated turns the text by -90 degrees (it runs downwards), flipped mirrors it
// about the baseline. target: 0 = drawBuffer, non-zero = background.
int putString(int slot, int x, int y, const char* text, uint8_t r, uint8_t g, uint8_t b, FrameBuffer* fb,
              int mirrored, int rotated, int flipped, int target);

// The text's advance width in pixels.
int getStringSpace(int slot, const char* text);

namespace gfx {

constexpr int kFontSlots = 20;

// The glyph cache is on by default; off renders every glyph anew (the reference the
// cache must match, and the benchmark's baseline).
void SetGlyphCacheEnabled(bool on);
bool GlyphCacheEnabled();
bool FontSlotLoaded(int slot);
// Drops every face and cached glyph (tests).
void TTFUnloadAll();

// One coverage value a (0..255) of colour component c over old: the blend the text uses.
inline uint8_t BlendComponent(uint8_t old, uint8_t a, uint8_t c) {
  return static_cast<uint8_t>(((255 - a) * old) / 255 + (a * c) / 255);
}

}  // namespace gfx
