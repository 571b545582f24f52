#pragma once
// works: the one shared context of the program, created by main for the whole run
// and passed by reference to every thread.
//
// Sharing rule (every thread and every later field follows it):
//  * A single value that one thread writes while another reads it is a std::atomic
//    (relaxed order is enough for a value read on its own).
//  * Texts shared between threads are SharedText<N>: copied in and out under the
//    text's own small lock, cut to the slot.
//  * The setup record is a SetupRecord: each switch position is an atomic char, and
//    multi-character values are copied under the record's lock.
//  * Tables (band rows, config rows, fan curves, filter table, tune memories, error
//    list) are guarded by the named mutex of their group; a reader copies what it
//    needs under that mutex and never holds it across a sleep or a device call.
//  * The amplifier command ring is a small class with its own lock (command_ring.h);
//    the front-panel mailbox is claimed with one compare-and-swap (mailbox.h).
//  * Values a reader needs together are one snapshot: the protection thresholds
//    (ThresholdSet, under its lock) and the tune word, whose C, L and side are decoded
//    from one load of tuneValue (ReadTune), never kept in fields of their own.
//  * Fields read together but stored one by one: the status bytes ampStatus1..4 and
//    the powers and SWR (inPower, forwardPower, reflPower, swr) are stored by the
//    amplifier link thread field after field from each status reply, and the timer,
//    key and remote threads read them field by field. Such a reader may pair values of
//    two consecutive replies (50 ms apart); each frame reads them again, so a mixed
//    pair lasts one frame. What must rest on one reply (the errors, the bypass state)
//    is decided on the link thread from the reply itself.
//  * The tune-value semaphore (tuneSemaphore) is a real lock taken with an atomic
//    compare-and-swap (WaitSemaforoTuneval), never a load followed by a store.
// Fields that only one thread ever touches after start-up may stay plain; say so
// next to them.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "core/command_ring.h"
#include "core/mailbox.h"
#include "core/setup_record.h"
#include "core/shared_text.h"
#include "core/threshold_set.h"

struct FrameBuffer;    // display toolkit
struct SerParameters;  // transceiver parameters (guarded by serMut)

// ---- Run control, identity, start-up ------------------------------------------
// Owners: main before any thread starts; then the Linear thread (model, serial and
// version texts from the replies), the LanInfo thread (lan fields), the timer thread
// (clockText, reloadBackground) and the thread of a failing device (retry*). Read by all.
struct WorksRun {
  std::atomic<int32_t> running{0};       // 1 while the program runs; 0 asks every thread to end
  std::atomic<int> reloadBackground{0};
  std::atomic<int> retryThread{0};       // a device failed: the timer loop shows retryText
  SharedText<100> retryText;

  char swVersion[8] = {};                // "01.004", written once before any thread starts
  std::atomic<uint8_t> marketType{0};
  std::atomic<uint8_t> ampType{0};       // '1' = 120 W model, 255 = not reported yet
  SharedText<33> eeSerial;              // page 0: 32 characters
  SharedText<33> eeText1;               // page 1: 32 characters
  SharedText<11> hwVersion;             // 10 characters of page 2
  SharedText<8> fwVersion;              // "VS" reply: 7 characters

  std::atomic<int> initDone{0};          // loading countdown finished
  std::atomic<int> remoteStarted{0};
  std::atomic<int> remoteFailed{0};

  SharedText<32> clockText;              // "%Y-%m-%d %H:%M:%S", refreshed by the timer loop

  std::atomic<int> lanReadBusy{0};
  std::atomic<int64_t> lastLanRead{0};   // wall time of the last LAN read
};

// ---- Settings: the setup record and its typed copies --------------------------
// Owners: main (readSetup) before any thread starts; then the Keyb/GPIO key
// dispatch (menu edits) and the Wsocket thread (remote commands). Read by every thread.
struct WorksSettings {
  SetupRecord* setup = nullptr;

  std::atomic<int> bitRate{0};           // AudioCompress, Opus bit rate (0 = raw)
  std::atomic<uint16_t> wsPort{0};       // TcpPort
  std::atomic<uint16_t> ampCtlPort{0};   // AmpCtlPort: the station port
  SharedText<16> ampCtlAddress;          // AmpCtlAddress: where the station port listens
  SharedText<64> rigHost;                // RigHost: the rig-control daemon
  std::atomic<uint16_t> rigPort{0};      // RigPort
  std::atomic<int> rigPollMs{0};         // RigPollMs: one frequency and PTT question each
  std::atomic<int> rigTuneKey{0};        // RigTuneKey: 1 = a tune keys the radio through the daemon
  std::atomic<uint16_t> webPanelPort{0}; // WebPanelPort
  SharedText<16> webPanelAddress;        // WebPanelAddress: where the web panel listens
  SharedText<160> webPanelPassword;      // WebPanelPassword: the stored hash text, "" = none
  SharedText<32> accessPhrase;           // phrase a remote client sends first
  std::atomic<int> antennaIndex{0};      // NumAntenna - 1
  std::atomic<int> enablePwrPeak{0};
  std::atomic<int> tempMode{0};          // 0 Celsius, 1 Fahrenheit
  std::atomic<int> freqSensIn{0};
  std::atomic<int> FreqPeriodTime{0};
  std::atomic<int> attenuatorIndex{0};
  std::atomic<int> attenuatorTune{0};
  std::atomic<double> SWRescAutoTune{0};
  std::atomic<double> MaxTemperature{0};
  std::atomic<double> MaxTemperature2{0};
  std::atomic<int> autoTuneMaxCicli{0};
  std::atomic<int> powerUnits{0};        // 0 W, 1 dBm
  std::atomic<int> saveScreenIdx{0};
  std::atomic<int> autoTuneMode{0};
  std::atomic<int> divide{0};            // spectrum divider
  std::atomic<int> MaxTempAllowed{0};
  std::atomic<int> MaxTempAllowed2{0};
  std::atomic<int> PSpar1{0}, PSpar2{0}, PSpar3{0}, PSpar4{0};
  std::atomic<int> Isteresi1{0}, Isteresi2{0};
  std::atomic<double> OffsetPlot{0};
  std::atomic<int> RefLevelPlot{0};
  std::atomic<int> RefPosPlot{0};
  std::atomic<int> PointDivPlot{0};
  std::atomic<int8_t> atuInstalled{0};   // TUNEenabled; negative = no tuner fitted
  std::atomic<int> GMpar1{0}, GMpar2{0};
  std::atomic<int> enableDebug{0};
  std::atomic<int> enableLOGTemp{0};
  std::atomic<int> audioBuffers{0};
  std::atomic<int> CPUTempVentola{0};
  std::atomic<int> CPUPercVentola{0};
  std::atomic<int> fanMode{0};           // FANmode 0..2
};

// ---- Display ------------------------------------------------------------------
// Owners: main sets fb once; the key dispatch (screen, viewType, picture) and the timer
// thread (picture on a page change). Read by the timer, the remote status and the keys.
struct WorksDisplay {
  FrameBuffer* fb = nullptr;
  SharedText<64> bgImage;
  std::atomic<int> imgX{0}, imgY{0};
  std::atomic<int> viewType{0};
  std::atomic<int> screen{0};            // 0..13
  std::atomic<int> timerPeriodUs{0};     // timer loop period
  std::atomic<int> spectrumSpan{0};
  std::atomic<int> number_ofStep_meter_FWD{0};
  std::atomic<int> number_ofStep_meter_REFL{0};
  std::atomic<int> number_ofStep_meter_SWR{0};
  std::atomic<int> number_ofStep_meter_PW{0};
};

// ---- Devices, audio and locks -------------------------------------------------
// Owners: each port descriptor by the thread of its port (linFD Linear, serFD Serial,
// catFD Cat and the CAT search, catSerFD CatSerial); clientSocket/wsActive by Wsocket;
// the audio values by main; under serMut, the Serial and FFT threads. Read by the
// timer, the remote threads and the menus.
struct WorksDevices {
  std::atomic<int> catFD{0}, serFD{0}, linFD{0}, catSerFD{0};
  std::atomic<int> clientSocket{0};
  std::atomic<int> wsActive{0};

  std::atomic<int> sampleRate{0};
  std::atomic<int> channels{0};
  std::atomic<int> chunkSize{0};         // samples
  std::atomic<int> chunkCount{0};        // buffered chunks
  void* opusEncoder = nullptr;           // created and destroyed by main only
  void* opusDecoder = nullptr;

  std::mutex* serMut = nullptr;          // transceiver parameters and spectrum levels
  std::mutex* wsMut = nullptr;           // every write to the client socket
  SerParameters* serParams = nullptr;
  // Under serMut: the spectrum levels in dB (EXT IO link or USB receiver), when they
  // were last stored, and whether a parameter packet has been decoded yet.
  float spectrumLevels[854] = {};
  int64_t spectrumStoredMs = 0;
  bool serParamsValid = false;
};

// ---- Amplifier link and amplifier state ---------------------------------------
// Owners: the Linear thread (status replies, link state, fans); the command ring has
// every thread as producer and Linear as its consumer; the error list is written by
// any thread under errorMutex. Read by the timer, the keys, the remote and AmpCtl.
struct WorksAmp {
  CommandRing cmdRing;                   // cmdQueue / cmdQueueIn / cmdQueueOut
  std::atomic<uint8_t> cmdBurst{0};
  std::atomic<uint8_t> errorSweep{0};
  std::atomic<int> retryCount{0}, retryTotal{0}, retryStops{0};
  std::atomic<int> commErrorHold{0};

  std::atomic<uint8_t> ampStatus1{0}, ampStatus2{0}, ampStatus3{0}, ampStatus4{0};
  std::atomic<double> inPower{0}, forwardPower{0}, reflPower{0}, peakPower{0}, swr{0};
  std::atomic<int> currentRaw{0};
  std::atomic<double> temp1{0}, temp2{0};
  std::atomic<uint32_t> amplifierFrequency{0};
  SharedText<12> generalSettings;        // 10-character general-settings text ("GS")
  std::atomic<uint8_t> microResetFlags{0};
  std::atomic<int> errorsMuted{0};
  std::atomic<double> powerMultiplier{0};
  ThresholdSet thresholds;               // protection threshold set ("TS"), one snapshot
  std::atomic<int> thresholdBand{0};     // band of the last threshold set, -1 none

  // Fans
  std::atomic<int> fanPercent{0}, fanPercentSent{0};
  std::atomic<int> cpuFanPercent{0}, cpuFanPercentSent{0};
  std::atomic<int> fanSendPending{0};
  std::atomic<double> cpuTemp{0};

  // Link identity of the command in flight (written by the Linear thread only).
  std::atomic<char> lastCmdLetters[2] = {};
  std::atomic<int> lastCmdState{0};
  std::atomic<uint16_t> rawIn{0}, rawFwd{0}, rawRefl{0};
  std::atomic<uint8_t> attenuatorActual{0};   // step the amplifier reported ("AT")
  std::atomic<uint8_t> attenuatorSelect{0};   // attenuator key position 0..4 (4 = stand-by)
  std::atomic<uint8_t> ampBypassRequest{0};   // bypass last asked for with "AB0;"/"AB1;"
  std::atomic<int> fanForce{0};                // fan-mode change confirmed: next evaluation sends
  std::atomic<double> cpuTemp2{0};
  // Shared with the timer loop and the key dispatch.
  std::atomic<uint8_t> handshake{0};          // tune handshake bits (bits 1..4 block error 3)
  std::atomic<uint8_t> txTest{0};             // manual-tune test transmission bits
  std::atomic<uint8_t> logTempActive{0};      // temperature log restarted for this transmission
  std::atomic<uint8_t> serviceFlags{0};       // bit 2: firmware update, link idle

  // Error list: codes in the order raised, guarded by errorMutex together with the
  // descriptors (texts are rewritten at run time). Flags are single bytes.
  struct ErrorDescriptor {
    uint8_t flags = 0;          // bit 0 alarm colour, bit 1 protection, bit 2 temporary
    char line1[31] = {};
    char line2[31] = {};
  };
  static constexpr int kErrorCodes = 29;
  std::mutex errorMutex;
  int32_t errorList[kErrorCodes] = {};
  int errorCount = 0;
  ErrorDescriptor errorDesc[kErrorCodes];
  std::atomic<uint8_t> errorFlags{0};         // bit 0 protection pending, 1 display cleared, 2 reset pending
};

// ---- Tuner and bands ----------------------------------------------------------
inline constexpr int kBandRows = 11;     // most rows a bank's band table holds
inline constexpr int kTuneSlots = 5000;  // tune memory slots per antenna
inline constexpr int kSweepLogSize = 32;

struct BandRow {
  char name[8] = {};
  int32_t lowHz = 0, highHz = 0;         // both inclusive
  uint8_t ampEnable = 0;
  uint8_t antenna = 0;                   // 1..3, 0 = leave the antenna as it is
  uint8_t atuBypass = 0;
  uint8_t attenuator = 0;                // 0..3
  float drivePower = 0;                  // W, 0.0..5.0
};

struct TuneMemEntry {
  uint8_t valid = 0;
  uint8_t mode = 0;                      // 0 none, 1 side B, 2 side A, 3 bypass
  int16_t inductance = 0;
  int16_t capacitance = 0;
};

// Owners: the timer thread (frequency from the transceiver source), the Linear thread
// (TuneTask: tune state and word) and the key dispatch (tune keys, bands, editors);
// tables under bandMutex / tuneMemMutex. Read by the timer, Linear and the remote.
struct WorksTuner {
  std::atomic<uint32_t> frequency{0};    // Hz
  std::atomic<uint32_t> prevFrequency{0};
  std::atomic<int> rxAntenna{0};
  std::atomic<int> tuneState{0};
  std::atomic<int> atuBypassed{0};
  std::atomic<int> ampBypassed{0};
  std::atomic<uint32_t> tuneValue{0};    // C, L and the network side in one word (ReadTune)
  std::atomic<int> bank{0};
  std::atomic<int> bankCount{0};
  std::atomic<int> currentBand{0};
  std::atomic<int> interfaceType{0};     // 0 generic, 1 maker's transceiver, 2 FT-817, 3 network rig
  std::atomic<int> antennaTableColumn{0};  // band-table editor column 0..4, -1 none

  // Band table of the current bank and the three tune memories (one per antenna),
  // both guarded by bandMutex / tuneMemMutex: readers copy a row or an entry out.
  std::mutex bandMutex;
  BandRow bandTable[kBandRows] = {};
  std::atomic<int> bandCount{0};         // written under bandMutex
  std::mutex tuneMemMutex;
  TuneMemEntry tuneMemory[3][kTuneSlots] = {};

  std::atomic<int> bandEditRow{0};
  std::atomic<int> drivePowerMilliwatt{0};
  std::atomic<uint8_t> drivePowerFlags{0};  // bit 0 send pending, bit 1 sent
  std::atomic<uint8_t> noticeFlags{0};   // one-line notices of the main screen
  std::atomic<uint8_t> statusFlags{0};   // bit 0 status page, 1 band table, 2 filter table

  // Tune-value word: a real lock (compare-and-swap), held around every change that is sent.
  std::atomic<int> tuneSemaphore{0};
  std::atomic<int> tuneStep{0};          // automatic-tune state
  std::atomic<int> fineTuneRequested{0};
  std::atomic<int> txActive{0};          // the maker's transceiver transmits
  std::atomic<double> bestSwrAfterTune{0};
  std::atomic<int> sweepKind{0}, sweepCount{0}, passCount{0};
  std::atomic<int> fineBudgetC{0}, fineBudgetL{0};
  float sweepLog[kSweepLogSize] = {};    // link thread only
};

// ---- Front panel ----------------------------------------------------------------
// Owners: the GPIO thread (exchange with the micro, button sampling, lastKeyTime);
// any thread posts into tinyPending. Read by the timer (screen saver) and the keys.
struct WorksFrontPanel {
  std::atomic<uint8_t> tinyCmd{0};       // command being exchanged, 255 = idle (GPIO thread; 0x85 set directly)
  TinyMailbox tinyPending;               // one-byte mailbox, see mailbox.h
  std::atomic<uint8_t> tinyPollIdx{0};   // GPIO thread only: position in the poll rotation
  std::atomic<int> tinyPollCnt{0};       // GPIO thread only: cycles until the next exchange
  std::atomic<int64_t> lastKeyTime{0};   // wall time of the last key
  std::atomic<uint8_t> tinyReplies[4] = {};  // converter replies: version, 12 V, 15 V, amplifier supply
};

// ---- Band configuration, fan curves, filters, device name ---------------------
struct ConfigRow {
  uint32_t start = 0;        // word 0
  uint32_t second = 0;       // word 1
  float kFwd = 0, kRefl = 0, kIn = 0, kCorr = 0;
  float thPwIn = 0, thCurrent = 0, thRefl = 0, thFwd = 0;
  int tuneA[5] = {};         // words 10..14
  int tuneB[5] = {};         // words 15..19
  int step = 0;              // word 20
  float inRaw1 = 0, inRaw2 = 0;  // the third pair as read (for the trace)
};

struct FanRow {
  float temp = 0;
  int percent = 0;
};

struct FilterRow {
  uint32_t start = 0;
  uint32_t stop = 0;
  int enabled = 0;
};

// Owners: main (config files) before any thread starts, then the key dispatch (filter
// editor, device name), under tablesMutex. Read by the Linear and timer threads.
struct WorksTables {
  std::mutex tablesMutex;                // guards every table of this group
  std::vector<ConfigRow> configRows;
  std::vector<FanRow> fanCurves[3];
  FilterRow filters[8];
  std::atomic<uint8_t> filterByte{0};    // last sent with "SF30000%02x;"
  std::atomic<int> filterRow{0};         // filter-screen cursor
  SharedText<100> deviceName;
};

// ---- Main screen, menus and pages ---------------------------------------------
// Owners: the key dispatch (menus, pages, update flags); catFrequency by CatSerial,
// rigFrequency/rigPtt by RigNet, rigKeyWanted by a tune. Read by the timer thread.
struct WorksScreen {
  std::atomic<int> menuItem{0}, menuSub{0}, menuCount{0};
  std::atomic<int> rxFilterMenu{0};      // receive-filter table switch (not kept)
  std::atomic<int> remoteMode{0};        // 1 remote, 0 local (not kept)
  std::atomic<int> factoryDefaultArmed{0}, powerOffArmed{0};
  std::atomic<int> saveBank{0}, saveAnt{0}, copyFrom{0}, copyTo{0}, resetBank{0};
  std::atomic<uint8_t> screenSaverOn{0};
  std::atomic<int> manualTune{0};        // MANUAL Tune opened the manual-tune screen
  std::atomic<uint8_t> meterPeakReset{0};  // view changed: the timer restarts the peak needles
  std::atomic<uint8_t> updateAvailable{0};   // 1 newer software, 2 firmware must be updated first
  std::atomic<int> updateRunning{0}, updateError{0};
  std::atomic<int> fwRequiredMajor{0}, fwRequiredMinor{0};
  SharedText<128> updateMessage;         // last message of an update script ("0" before one)
  SharedText<32> lanText;                // LAN connection text
  SharedText<32> timeString;             // optional clock text, upper left
  std::atomic<uint32_t> catFrequency{0}; // FT-817 link
  std::atomic<uint32_t> rigFrequency{0}; // network rig: last frequency the daemon gave
  std::atomic<uint8_t> rigPtt{0};        // network rig: 1 while the radio transmits
  std::atomic<uint8_t> rigKeyWanted{0};  // network rig: a tune wants the radio keyed
  std::atomic<uint8_t> catSerMode{0};    // FT-817 mode byte of the last reply
  std::atomic<int> handshakeHoldTicks{0};
};

// ---- Remote audio: the playback ring shared by the remote server (writer) and the
// playback pump (reader); the ring bytes themselves are guarded by the audio module.
struct WorksAudio {
  std::atomic<int> inChannels{2};        // capture channels, 1 or 2 (InChannels)
  std::atomic<int> audioOutReady{0};     // playback set up: client audio is accepted
  std::atomic<int> playWrite{0};         // chunk 0..199 the next client chunk goes to
  std::atomic<int> playRead{0};          // period the playback feeds next
  std::atomic<int> playStarted{0};       // pre-buffering over
  std::atomic<int> preBuffer{0};         // counts up from -chunkCount to 0
  std::atomic<int> pcmOutOpen{0};        // the playback device is open
};

struct Works : WorksRun,
               WorksSettings,
               WorksDisplay,
               WorksDevices,
               WorksAmp,
               WorksTuner,
               WorksFrontPanel,
               WorksTables,
               WorksScreen,
               WorksAudio {};

// Process-wide settings of the metering and the buttons.
extern std::atomic<int> fattoremedia;
extern std::atomic<double> PeakDecrement;
extern std::atomic<int> PeakDecrementTime;
extern std::atomic<int> TimerPeakSec;
extern std::atomic<double> TIME_LONG_PRESS;
extern std::atomic<int> StepTune1;
extern std::atomic<int> CntIP, CntDNS, CntNetMask, CntGateway;
extern std::atomic<int> startInitThread;
extern std::atomic<int> waitPAX;

// Initial values of the fields (all others keep what they hold).
void InitGlobalVar(Works& works);
