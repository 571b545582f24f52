#pragma once
// The setup menu: one flat list of 31 items (menuPar), built once at start-up by
// InitMenuNova before any other thread reads it, and the value text of each item.
#include <cstddef>
#include <cstdint>

struct Works;

struct MenuSub {
  char label[21] = {};  // 20 characters and the NUL
  uint8_t readOnly = 0;   // 1 = ENTER does not open the editor
  uint8_t isAddress = 0;  // 1 = dotted address, edited octet by octet
};

struct MenuItem {
  uint32_t id = 0;  // number shown before the item, groups numbered in tens
  char group[21] = {};  // 20 characters and the NUL
  MenuSub subs[10];
  int subCount = 0;
};

constexpr int kMenuItems = 31;
extern MenuItem menuPar[kMenuItems];

extern const char SaveScreenVal[5][8];
extern const int SaveScreen[5];
// SWRTimeout and SWRTimeoutCICLI belong to the automatic tune (tuner/autotune.h).

void InitMenuNova(Works& works);
// Value text of menu item `item` (sub-entry `sub`) into out (outSize bytes).
void LoadParameterMenu(Works& works, char* out, size_t outSize, int item, int sub);
// The neighbours of an item in the wrapping list.
int PrevMenuItem(int item);
int NextMenuItem(int item);
