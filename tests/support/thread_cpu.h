#pragma once
// Processor time a thread has used so far, in ms (-1 when the system cannot tell).
#include <pthread.h>
#include <time.h>

inline double ThreadCpuMs(pthread_t t) {
  clockid_t c;
  if (pthread_getcpuclockid(t, &c) != 0) return -1;
  timespec ts;
  clock_gettime(c, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}
