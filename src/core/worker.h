#pragma once
// The worker thread: slow jobs that must not hold up the link or the timer thread
// (the "my_temp" helper, the temperature log saves, the end of a tune). Jobs run one
// at a time in the order they were posted, so the log's restart always lands before
// its next lines.
//
// While the worker is not running (before start-up reaches it, after it has ended,
// in unit tests) a posted job runs at once in the caller: nothing is lost, the caller
// just pays for it.
#include <functional>

struct Works;

enum class WorkerJob {
  CpuTemperature,  // coalesced: at most one waiting at a time
  TempLog,         // temperature log restart or line, kept in order
  TuneEnd,         // the end of a tune: never dropped, even from a full queue
};

// Queues a job. A CpuTemperature job is dropped when one is already waiting (a hung
// helper must not pile up reads); a full queue drops the new job with a log line.
void PostWorkerJob(WorkerJob kind, std::function<void()> job);

// The thread body (ThreadId::Worker). Runs jobs until the running flag drops, then
// runs what is still queued and hands further jobs back to their callers.
void WorkerThread(Works& works);
void RegisterWorkerThread();
// Starts the worker; jobs posted from the moment it is called wait for it. False
// (and jobs keep running in their callers) when the thread could not be started.
bool StartWorkerThread(Works& works);
