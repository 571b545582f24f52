#pragma once
// The CAT link to the maker's transceiver: its replies go to the remote client as
// they are; the WebSocket server writes the client's commands to works.catFD.
#include <atomic>

struct Works;

extern std::atomic<int> status_cat;  // 1 once the CAT port was found and opened

// Splits CAT text into messages ending in ";". Messages that reach the buffer's 200
// bytes without one are dropped.
struct CatCollector {
  char buf[200] = {};
  int count = 0;
  // Adds one byte; returns the message length (";" included) when b completed one.
  int Add(char b);
};

void ExitCAT(Works& works);
void Cat(Works& works);
