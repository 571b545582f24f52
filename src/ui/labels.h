#pragma once
// The soft-button label table (Novamenu) and the label setters. The key thread
// rewrites labels while the timer thread paints them, so the table is only reached
// through its methods: every write is a bounded copy into one 12-byte slot under
// the table's lock, and the painter copies a whole screen record out at once.
#include <cstdint>
#include <mutex>

struct Works;

constexpr int kLabelScreens = 16;
constexpr int kLabelsPerScreen = 12;
constexpr int kLabelSize = 12;  // 11 characters and the NUL

struct ScreenLabels {
  char labels[kLabelsPerScreen][kLabelSize] = {};
  uint8_t flags = 0;  // bit 0: long-press mark under button 1; bit 5: under button 6
};

class LabelTable {
 public:
  // Writes text (cut to 11 characters) into label slot `slot` of `screen`.
  void set(int screen, int slot, const char* text);
  void setf(int screen, int slot, const char* fmt, ...) __attribute__((format(printf, 4, 5)));
  void setFlags(int screen, uint8_t flags);
  ScreenLabels copy(int screen) const;
  void clear();

 private:
  mutable std::mutex mu_;
  ScreenLabels s_[kLabelScreens];
};
extern LabelTable Novamenu;

// Label slots of button b (1..6).
constexpr int Upper(int button) { return (button - 1) * 2; }
constexpr int Lower(int button) { return (button - 1) * 2 + 1; }

extern const char AttVectStr[5][8];
// Attenuator step 0..3 as its dB text ("0", "2", "3", "5"); "?" out of range.
const char* AttText(int idx);
extern const char MODEwork[4][8];

// Copies the interface name of type 0..2 into dst (dstSize bytes); others leave it.
void GetLblInterface(int interfaceType, char* dst, size_t dstSize = 8);

void SetAttenuatorLabel(Works& works);
void SetModeWorkLabel(Works& works);
void LabelByPassATU(Works& works);
void LabelSAVEATU(Works& works);
void LblCOPY(Works& works);
void LblRESET(Works& works);
void LblMenuAntenna(Works& works);
void ImpostaLblManuale(Works& works);
// The live labels of screens 0 and 3 and every setter, as the button bar refreshes them.
void RefreshLiveLabels(Works& works);
// Labels the tuner writes (through its hook): the slot each one stands for.
enum class TunerLabel;
void SetTunerLabel(Works& works, TunerLabel which, const char* text);
// Start-up labels of every screen (part of InitMenuNova).
void InitLabels(Works& works);
