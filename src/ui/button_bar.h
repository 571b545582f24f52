#pragma once
// The button bar along the bottom of the screen, then the rest of the page through
// the painters of the main screen (registered by the screen layer, which sits above).
#include <string>

#include "ui/labels.h"

struct Works;
struct FrameBuffer;

struct PagePainters {
  void (*DrawParameters)(Works&) = nullptr;
  void (*DrawError)(Works&) = nullptr;
  void (*ViewStatusInfo)(Works&) = nullptr;
  void (*ViewStatusTX)(Works&) = nullptr;
  // The main-screen picture for the view type, for a caller holding the frame lock
  // (the keys change the page and its picture in one step).
  void (*SetWorkImgLocked)(Works&) = nullptr;
};
extern PagePainters pagePainters;

// The two lines of text each of the six buttons shows on screen `screen` whose label
// record is s, with the bar's exceptions (blank arrows, blank enter, the error reset).
struct ButtonTexts {
  std::string upper[6], lower[6];
  bool resetKey = false;  // button 6 stands for the error reset
};
ButtonTexts ShownButtonTexts(Works& works, int screen, const ScreenLabels& s);

// Paints the bar and the labels of the current screen into the drawing buffer, then
// the page painters. The caller holds the frame lock (FrameBuffer::drawMutex).
void LoadButtons(Works& works);
