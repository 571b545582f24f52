#pragma once
// Parameter editing: one key of the edit screen applied to the highlighted menu
// item (works.menuItem). Runs on the key thread.
#include <cstdint>

struct Works;

// Edit kinds passed by the key dispatch.
enum EditKind : int {
  kEditEnter = 0,  // ENTER (button 6)
  kEditMinus = 1,  // button 4
  kEditPlus = 2,   // button 5
  kEditLeft = 3,   // button 2
  kEditRight = 4,  // button 3
};

// Applies the key to the highlighted item. Returns 1 when the key may auto-repeat
// while held, 0 when it fires once.
int ModifyParameter(Works& works, int kind);

// Octet editor of a dotted address: minus/plus step the octet under the cursor as
// an unsigned byte (0 - 1 = 255, 255 + 1 = 0), left/right move the cursor with wrap.
// Returns the new cursor (0..3). ENTER is not passed to it.
int ModifyIP(int kind, int cursor, uint8_t octets[4]);
