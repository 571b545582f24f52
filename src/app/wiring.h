#pragma once
// The one place that connects the libraries: every table of calls into a higher
// layer is filled here, and every thread body is handed to the registry, once,
// before main starts the first thread. A library never fills another's table.
struct Works;

// Everything below, plus the thread bodies and the key sink. showLoading draws the
// loading countdown's text (main owns the start-up pages).
void WireProgram(void (*showLoading)(Works&, const char* text));

// The pieces, for the tests and benchmarks that run a few libraries together.
void WireTunerAndAmp();  // the link's tune entry points and tune lock; the tuner's errors
void WirePagePainters();  // the main screen's painters for the button bar
void WireRemoteStatus();  // the timer loop's status frame to the remote client
