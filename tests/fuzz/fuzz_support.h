#pragma once
// Fuzz targets run millions of inputs: no syslog, no trace on stderr.
#include "platform/log.h"

inline void QuietLogsOnce() {
  static bool once = [] {
    platform::SetTraceEnabled(false);
    platform::SetSyslogEnabled(false);
    return true;
  }();
  (void)once;
}
