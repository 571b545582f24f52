#pragma once
// The service keyboard: the keyb thread reads key-down events of the first keyboard
// under /dev/input/by-id/ and acts on four keys (screenshot, save setup, remote
// service shell, quit). It does not operate the soft buttons.
#include <cstdint>

struct Works;

constexpr const char* kKeyboardPattern = "/dev/input/by-id/*-event-kbd";
constexpr int kKeySysRq = 99;   // Print Screen
constexpr int kKeyF12 = 88;
constexpr int kKeyF11 = 87;
constexpr int kKeyF10 = 68;
constexpr uint8_t kServiceRemote = 0x02;  // serviceFlags bit 1: remote service shell on
constexpr int kKeyboardRetryMs = 20000;

// Acts on one event record (type, code, value); returns true for F12 (the program ends).
bool KeyboardEvent(Works& works, int type, int code, int value);
void keyb(Works& works);
void RemoteConnection();
// Registers keyb with the thread table (app/wiring.cpp).
void RegisterKeyboardThread();
