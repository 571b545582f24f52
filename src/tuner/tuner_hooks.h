#pragma once
// Calls from the tuner into the subsystems it must not include: the error list
// (amplifier layer), the protection switch, and the labels and pictures of the
// screen. main fills them when it starts; an empty slot is skipped (the tuner logs
// what it would have done), so the tuner runs on its own in tests and benchmarks.
struct Works;

enum class TunerLabel {
  TuneOff,        // tuner screen: lower line of button 2 (fine tune) or 3 ("Off")
  AntennaAuto,    // antenna label after an automatic antenna change ("Auto %d")
  AmpBypass,      // amplifier bypass label ("On" / "Off")
  TuneMode,       // manual-tune page mode label ("CL", " LC", "ByP"); shown only on that page
};

struct TunerHooks {
  void (*AddErrore)(Works&, int code) = nullptr;
  void (*DeleteErrore)(Works&, int code) = nullptr;
  // Amplifier protection on (1) / off (0); without it the tuner queues the same codes.
  void (*AttivaDisattivaProtezione)(Works&, int on) = nullptr;
  void (*SetLabel)(Works&, TunerLabel which, const char* text) = nullptr;
  void (*SetWorkImg)(Works&) = nullptr;  // redraw the working screen
  // The tune's pauses (3, 5, 10 ms, 1 s at the end). Null = platform::SleepMs; tests
  // and the benchmark put a no-op here so a scripted tune runs at full speed.
  void (*Sleep)(int ms) = nullptr;
};

extern TunerHooks tunerHooks;

// Wrappers used inside the tuner.
void TunerAddErrore(Works& works, int code);
void TunerDeleteErrore(Works& works, int code);
void TunerSetLabel(Works& works, TunerLabel which, const char* text);
void TunerSleep(int ms);
