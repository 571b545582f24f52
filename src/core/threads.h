#pragma once
// Thread registry: one entry per worker thread of the program, with the setup switch
// that enables it and its handle. Subsystems hand in their thread bodies; a starter
// starts a body only when its switch is '1', records the handle, and logs (and counts
// as not running) a thread that has no body in this build or cannot be created.
//
// Stopping rule: every thread body loops only while ThreadShouldRun() is true, that
// is while the running flag is set and, for threads enabled by a switch, while the
// switch is '1'. Clearing the running flag therefore ends every thread, including
// those that otherwise watch only their own switch, and shutdown joins them all.
#include <string>

struct Works;

enum class ThreadId {
  GPIO,       // thrGPIO
  Linear,     // thrLin
  Init,       // thInit (loading countdown)
  LanInfo,    // thDebug
  AggFw,      // thAggFw
  Keyb,       // thrKey
  Wsocket,    // thrWsock
  Serial,     // thrSer
  Scrivi,     // thrScrivi
  Leggi,      // thrLeggi
  Cat,        // thrCat
  FFT,        // thrFFT
  CatSerial,  // thrCatSer
  Time,       // thrTime
  AmpCtl,     // station port (read-only amplifier-control protocol)
  Worker,     // slow jobs (helper processes, log saves) off the link and timer threads
  RigNet,     // network rig: frequency and PTT from the rig-control daemon
  WebPanel,   // web panel: the screen and the six buttons in a browser
  Count
};

using ThreadBody = void (*)(Works&);

void RegisterThreadBody(ThreadId id, ThreadBody body);
// Starts the thread when its switch (if any) is '1'. Returns true when it started.
bool StartThread(ThreadId id, Works& works);
// Starts the thread whatever the switch says (one-shot threads, remote group).
bool StartThreadUnconditional(ThreadId id, Works& works);
bool ThreadRunning(ThreadId id);   // started and not yet returned
bool ThreadStarted(ThreadId id);   // has a handle that was not joined yet
// Returns true when a started thread was joined, false when there was none to join.
bool JoinThread(ThreadId id);
void JoinAllThreads();             // joins every handle still held
int ThreadSwitch(ThreadId id);     // setup position, -1 when always on

bool ThreadShouldRun(Works& works, int switchPos);
// Sleeps up to ms, returning early (false) once ThreadShouldRun(works, switchPos) fails.
bool SleepWhileRunning(Works& works, int ms, int switchPos = -1);

// Thread starters of the start-up sequence.
void StartThreadLinear(Works& works);
void StartThreadSoket(Works& works);
void StartThreadPAX(Works& works);
void StartThreadAudioWrite(Works& works);
void StartThreadAudioRead(Works& works);
void StartThreadCAT(Works& works);
void StartPaxReadFFT(Works& works);
void StartThreadCATserial(Works& works);
void StartThreadRigNet(Works& works);
void StartThreadLANinfo(Works& works);
