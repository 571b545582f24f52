#pragma once
struct Works;
// Picture name of the main screen for a view type ("" for an unknown type).
const char* WorkImageName(int viewType, bool model120);
// Chooses the main-screen picture from the view type, loads it as the background and
// restores it into the drawing buffer. Takes the frame lock itself.
void SetWorkImg(Works& works);
// The same for a caller that already holds the frame lock.
void SetWorkImgLocked(Works& works);
