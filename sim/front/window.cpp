/*
 * Shows the controller's screen and a strip of six panel buttons in an SDL window, and turns
 * clicks and keys into panel commands. Builds without PAXION_SIM_WINDOW get stubs that report no
 * window. RunWindow polls events, passes presses and releases through ClickHold to PanelLink, and
 * redraws about 30 times a second. Short presses are held back until ClickHold reports them due.
 * The screen file is opened lazily each frame until it exists.
 */
#include "window.h"

#include <cstdlib>
#include <string>

#include "click_hold.h"
#include "root_folder.h"

#ifdef PAXION_SIM_WINDOW
#include <SDL.h>
#endif

namespace sim {

#ifndef PAXION_SIM_WINDOW

bool WindowAvailable() { return false; }
bool RunWindow(ScreenFile&, PanelLink&, const std::function<bool()>&, const std::function<void()>&) { return false; }

#else

namespace {

// The strip sits below the 480-line screen, so the window is 800 x 564.
constexpr int kPanelHeight = 84;
// The buttons sit under the screen's six soft-button columns.
const int kButtonX[6][2] = {{0, 130}, {133, 263}, {266, 396}, {399, 529}, {532, 662}, {665, 799}};

// 3 x 5 digits for the button numbers.
const char* const kDigits[6] = {"010110010010111", "111001111100111", "111001111001111",
                                "101101111001001", "111100111001111", "111100111101111"};

// Each digit is 15 characters, 3 per row over 5 rows, and each '1' fills a square of side scale
// centred on cx, cy. With scale 4 the glyph is 12 x 20 px and starts at cx-6, cy-10.
void DrawDigit(SDL_Renderer* r, int digit, int cx, int cy, int scale) {
  const char* bits = kDigits[digit - 1];
  for (int row = 0; row < 5; ++row)
    for (int col = 0; col < 3; ++col)
      if (bits[row * 3 + col] == '1') {
        SDL_Rect px{cx - 3 * scale / 2 + col * scale, cy - 5 * scale / 2 + row * scale, scale, scale};
        SDL_RenderFillRect(r, &px);
      }
}

void DrawPanel(SDL_Renderer* r, const bool pressed[6]) {
  SDL_SetRenderDrawColor(r, 24, 26, 30, 255);
  SDL_Rect panel{0, kScreenHeight, kScreenWidth, kPanelHeight};
  SDL_RenderFillRect(r, &panel);
  for (int i = 0; i < 6; ++i) {
    // Faces are inset 10 px at the sides and 14 px top and bottom. Button 1, for example, is x=10,
    // width 110, y=494, height 56.
    SDL_Rect face{kButtonX[i][0] + 10, kScreenHeight + 14, kButtonX[i][1] - kButtonX[i][0] - 20, kPanelHeight - 28};
    if (pressed[i])
      SDL_SetRenderDrawColor(r, 250, 150, 0, 255);
    else
      SDL_SetRenderDrawColor(r, 58, 62, 70, 255);
    SDL_RenderFillRect(r, &face);
    SDL_SetRenderDrawColor(r, 110, 116, 128, 255);
    SDL_RenderDrawRect(r, &face);
    if (pressed[i])
      SDL_SetRenderDrawColor(r, 20, 20, 24, 255);
    else
      SDL_SetRenderDrawColor(r, 210, 214, 222, 255);
    DrawDigit(r, i + 1, face.x + face.w / 2, face.y + face.h / 2, 4);
  }
}

// Returns 1..6, or 0 above the strip or in the 2-px gaps between columns. Column ends are
// inclusive, so x=130 gives 1, x=131 gives 0 and x=133 gives 2.
int ButtonAt(int x, int y) {
  if (y < kScreenHeight) return 0;
  for (int i = 0; i < 6; ++i)
    if (x >= kButtonX[i][0] && x <= kButtonX[i][1]) return i + 1;
  return 0;
}

}  // namespace

bool WindowAvailable() {
  // Without a display variable, SDL is never initialised.
  if (!getenv("DISPLAY") && !getenv("WAYLAND_DISPLAY")) return false;
  // On success SDL stays initialised; RunWindow's SDL_Quit ends it.
  if (SDL_Init(SDL_INIT_VIDEO) != 0) return false;
  return true;
}

bool RunWindow(ScreenFile& screen, PanelLink& panel, const std::function<bool()>& keepRunning,
               const std::function<void()>& snapshot) {
  SDL_Window* win = SDL_CreateWindow("paxion", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, kScreenWidth,
                                     kScreenHeight + kPanelHeight, 0);
  if (!win) return false;
  SDL_Renderer* ren = SDL_CreateRenderer(win, -1, 0);
  // B, G, R, 0 in memory is the little-endian 32-bit XRGB word.
  SDL_Texture* tex = ren ? SDL_CreateTexture(ren, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING, kScreenWidth,
                                             kScreenHeight)
                         : nullptr;
  bool pressed[6] = {};
  // The button where the click began, so the release goes to it even if the pointer has moved off
  // it.
  int mouseButton = 0;
  ClickHold hold;
  auto press = [&](int b) {
    pressed[b - 1] = true;
    hold.Pressed(b, SDL_GetTicks64());
    panel.Press(b);
  };
  auto release = [&](int b) {
    if (!hold.Released(b, SDL_GetTicks64())) return;  // too short to be seen yet
    pressed[b - 1] = false;
    panel.Release(b);
  };
  bool closed = false;
  while (!closed && keepRunning()) {
    SDL_Event ev;
    while (SDL_PollEvent(&ev)) {
      switch (ev.type) {
        case SDL_QUIT:
          closed = true;
          break;
        case SDL_KEYDOWN:
        case SDL_KEYUP: {
          SDL_Keycode k = ev.key.keysym.sym;
          bool down = ev.type == SDL_KEYDOWN;
          // Key repeats are ignored, so holding a key stays one press until key-up.
          if (k >= SDLK_1 && k <= SDLK_6 && !ev.key.repeat) {
            int b = static_cast<int>(k - SDLK_1) + 1;
            down ? press(b) : release(b);
          } else if (k == SDLK_s && down) {
            snapshot();
          } else if (down && !ev.key.repeat) {
            // The service keyboard's four keys go to the keyboard device.
            const char* name = k == SDLK_F10 ? "F10" : k == SDLK_F11 ? "F11" : k == SDLK_F12 ? "F12"
                             : k == SDLK_PRINTSCREEN ? "SYSRQ" : nullptr;
            // The reply is ignored; with no emulator, Line warns once on stderr.
            if (name) panel.Line(std::string("key ") + name);
          }
          break;
        }
        case SDL_MOUSEBUTTONDOWN:
          mouseButton = ButtonAt(ev.button.x, ev.button.y);
          if (mouseButton) press(mouseButton);
          break;
        case SDL_MOUSEBUTTONUP:
          if (mouseButton) release(mouseButton);
          mouseButton = 0;
          break;
        default:
          break;
      }
    }
    // Releases that ClickHold held back are delivered here when due; they are checked once per
    // frame.
    hold.Due(SDL_GetTicks64(), [&](int b) {
      pressed[b - 1] = false;
      panel.Release(b);
    });
    SDL_SetRenderDrawColor(ren, 0, 0, 0, 255);
    SDL_RenderClear(ren);
    // Until the controller has created a full-size screen file, only black and the panel are
    // drawn.
    if (tex && screen.Open()) {
      // One row is 800 * 4 = 3200 bytes.
      SDL_UpdateTexture(tex, nullptr, screen.Pixels(), kScreenWidth * 4);
      SDL_Rect top{0, 0, kScreenWidth, kScreenHeight};
      SDL_RenderCopy(ren, tex, nullptr, &top);
    }
    DrawPanel(ren, pressed);
    SDL_RenderPresent(ren);
    // About 30 frames a second, which also sets how often keepRunning is checked.
    SDL_Delay(33);
  }
  if (tex) SDL_DestroyTexture(tex);
  if (ren) SDL_DestroyRenderer(ren);
  SDL_DestroyWindow(win);
  SDL_Quit();
  // True only when the user closed the window; false when keepRunning ended the loop.
  return closed;
}

#endif

}  // namespace sim
