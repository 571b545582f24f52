#pragma once
// The button bar along the bottom of the screen, then the rest of the page through
// the painters of the main screen (registered by the screen layer, which sits above).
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

// Paints the bar and the labels of the current screen into the drawing buffer, then
// the page painters. The caller holds the frame lock (FrameBuffer::drawMutex).
void LoadButtons(Works& works);
