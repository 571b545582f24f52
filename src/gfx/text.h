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

// The faces the screens draw with, by slot, as installed on the board (slot 3 stays
// empty; slots 2 and 5 are loaded though no screen uses them).
struct FontSlotFile {
  int slot;
  const char* file;
  int size;
};
inline constexpr FontSlotFile kScreenFonts[] = {
    {0, "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf", 24},
    {1, "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 22},
    {2, "/opt/fonts/PTS55F_W.ttf", 22},
    {4, "/opt/fonts/PTS75F_W.ttf", 24},
    {5, "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 8},
    {6, "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 14},
    {7, "/usr/share/fonts/truetype/dejavu/DejaVuSans-Oblique.ttf", 24},
    {8, "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 20},
    {9, "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 30},
    {10, "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 18},
    {11, "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf", 21},
};
// The same file on a development machine: the board's PT Sans files are Debian's
// fonts-paratype ones; every other path is the same.
const char* DevelopmentFontFile(const char* boardFile);
// Loads every slot of kScreenFonts (with the development files when asked); true when
// all of them loaded.
bool LoadScreenFonts(bool developmentFiles);

// The pixels putString would draw into fb for the same arguments, as a rectangle
// clipped to the screen: empty when it draws nothing, the whole screen when the text
// is of a kind whose pixels are not worked out ahead (mirrored, rotated or flipped,
// very long, or with its pen left of or above the screen).
Rect TextBounds(const FrameBuffer* fb, int slot, int x, int y, const char* text, int mirrored, int rotated,
                int flipped);

// The glyph cache is on by default; off renders every glyph anew (the reference the
// cache must match, and the benchmark's baseline).
void SetGlyphCacheEnabled(bool on);
bool FontSlotLoaded(int slot);
// Changes whenever a font slot is loaded or dropped: the same text may look different.
uint64_t FontGeneration();
// Drops every face and cached glyph (tests).
void TTFUnloadAll();
// Bytes the whole-text cache of every slot holds now (tests and benchmarks).
size_t CachedTextBytes();

// One coverage value a (0..255) of colour component c over old: the blend the text uses.
inline uint8_t BlendComponent(uint8_t old, uint8_t a, uint8_t c) {
  return static_cast<uint8_t>(((255 - a) * old) / 255 + (a * c) / 255);
}

}  // namespace gfx
