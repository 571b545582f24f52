#pragma once
// The codes of the error list (the boxes on the main screen and their descriptors).
namespace errcode {
enum : int {
  BoardTempAlarmEnded = 0,  // "1-High temperature", after the alarm
  HighSwr = 1,              // "HI SWR error", status reply
  BoardTempAlarm = 2,       // "1-High temperature"
  InputPower = 3,           // "PWR IN error", status reply
  Comm = 4,                 // "Comm warn": amplifier link retries exhausted ("Err XY")
  RemoteUsb = 5,            // "Remote warn Usb": the USB receiver stopped
  AudioMissing = 6,         // "Audio not found"
  PaxModeOff = 7,           // "PAX mode not activated"
  ExtIoSilent = 8,          // "PAX EXTIO warning": no data from the transceiver
  AudioRead = 9,            // "Audio read warning": capture stopped
  AudioWrite = 10,          // "Audio write warning": playback stopped
  WebSocket = 11,           // "Web socket warning" (not raised)
  TuneTimeout = 12,         // "Auto Tune timeout"
  TuneSwr = 13,             // "Auto Tune SWR warning"
  TuneAborted = 14,         // "Auto Tune PAX aborts"
  Protection = 15,          // "Error" with the protection source, status reply
  MicroReset = 16,          // "Micro Reset warning"
  CmdNotAvailable = 17,     // "CMD not available"
  TuneMaxSwr = 18,          // "Auto Tune Max SWR"
  BandStandBy = 19,         // "Band warn StdBy", status reply
  RemoteCat = 20,           // "Remote warn Cat": the CAT link stopped
  SinkTempAlarmEnded = 21,  // "2-High temperature", after the alarm
  SinkTempAlarm = 22,       // "2-High temperature"
  BoardTempWarning = 23,    // "2-Warning temperature"
  SinkTempWarning = 24,     // "2-Warning temperature"
  PortOpen = 25,            // "Error Open" with the EXT IO port's path
  SocketClosed = 26,        // "Error Soket Close" (not raised)
  TuneNoPower = 27,         // "Auto Tune no power": the tune carrier never reached the minimum
};
}  // namespace errcode
