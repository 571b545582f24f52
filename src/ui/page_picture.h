#pragma once
// Page pictures ("status", "statusB", "start" ...) as the background of the frame.
struct Works;

// Records name in works.bgImage, loads the picture and restores it into the drawing
// buffer (the next frame shows it). The caller holds the frame lock.
void LoadPagePictureLocked(Works& works, const char* name);
// The same under the frame lock; with show, the picture goes on the screen at once.
void LoadPagePicture(Works& works, const char* name, bool show = false);
