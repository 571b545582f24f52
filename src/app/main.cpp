// paxion: the amplifier's controller. main builds the shared context, reads the
// settings, starts the threads in their order, waits for the running flag to drop
// and shuts everything down in order.
//
//   paxion              on the board
//   paxion --root DIR   against a simulated root folder (every path under DIR)
//   paxion --root DIR --countdown-ms N
//                       the same, with the loading countdown and the pauses of the
//                       remote group's restart N ms long (for tests; ignored on the board)
//   paxion [--root DIR] --set-web-password
//                       reads the web panel's new password from standard input, saves
//                       its hash in setup.txt and ends
#include <opus.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <csignal>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "app/wiring.h"
#include "amp/amp_startup.h"
#include "amp/errors.h"
#include "core/config_files.h"
#include "core/lifecycle.h"
#include "core/ser_parameters.h"
#include "core/setup.h"
#include "core/threads.h"
#include "core/version.h"
#include "core/worker.h"
#include "core/works.h"
#include "gfx/framebuffer.h"
#include "gfx/png_image.h"
#include "gfx/text.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/runner.h"
#include "platform/service_notify.h"
#include "remote/web_auth.h"
#include "remote/ws_server.h"
#include "screen/grid.h"
#include "screen/timer_loop.h"
#include "tuner/banks.h"
#include "tuner/tuning_controls.h"
#include "ui/button_bar.h"
#include "ui/lan_params.h"
#include "ui/menu.h"
#include "ui/page_picture.h"

using namespace platform;

namespace {

Works works;
SetupRecord setupRecord;
std::mutex serMut;
SerParameters serPar{};
std::mutex wsMut;
OpusEncoder* encoder = nullptr;
OpusDecoder* decoder = nullptr;

extern "C" void OnStopSignal(int) {
  // A service manager stops the program through the same path as the F12 key.
  works.running.store(0, std::memory_order_relaxed);
}

int Usage(const char* prog) {
  fprintf(stderr, "usage: %s [--root DIR [--countdown-ms N]] [--set-web-password]\n", prog);
  return 2;
}

// A whole number of milliseconds, 0 to a minute.
bool ParseMs(const char* text, int& ms) {
  char* end = nullptr;
  errno = 0;
  long v = strtol(text, &end, 10);
  if (errno || end == text || *end || v < 0 || v > 60000) return false;
  ms = static_cast<int>(v);
  return true;
}

void CreateCodec(Works& w) {
  if (w.bitRate <= 0) return;
  int err = 0;
  encoder = opus_encoder_create(w.sampleRate, 2, OPUS_APPLICATION_AUDIO, &err);
  if (err != OPUS_OK || !encoder) {
    LogError("failed to create an encoder: %s", opus_strerror(err));
    encoder = nullptr;
    w.bitRate = 0;
  } else {
    err = opus_encoder_ctl(encoder, OPUS_SET_BITRATE(w.bitRate.load()));
    if (err != OPUS_OK) {
      LogError("failed to set bitrate: %s", opus_strerror(err));
      opus_encoder_destroy(encoder);
      encoder = nullptr;
      w.bitRate = 0;
    }
  }
  decoder = opus_decoder_create(w.sampleRate, 2, &err);
  if (err != OPUS_OK || !decoder) {
    LogError("failed to create decoder: %s", opus_strerror(err));
    decoder = nullptr;
    w.bitRate = 0;
  }
  w.opusEncoder = encoder;
  w.opusDecoder = decoder;
}

void DestroyCodec(Works& w) {
  if (encoder) opus_encoder_destroy(encoder);
  if (decoder) opus_decoder_destroy(decoder);
  encoder = nullptr;
  decoder = nullptr;
  w.opusEncoder = nullptr;
  w.opusDecoder = nullptr;
}

// Loads a page picture as the background and shows it.
void ShowPicture(Works& w, const char* name) { LoadPagePicture(w, name, true); }

// The background with one line of white text in slot 9, shown.
void ShowMessage(Works& w, int x, int y, const char* text) {
  FrameBuffer* fb = w.fb;
  if (!fb) return;
  std::lock_guard lock(fb->drawMutex);
  fbSetBack(fb);
  putString(9, x, y, text, 255, 255, 255, fb, 0, 0, 0, 0);
  fbRealize(fb);
}

}  // namespace

int main(int argc, char** argv) {
  int countdownMs = -1;  // -1: the board's own pauses
  bool setWebPassword = false;  // read a new web panel password from stdin, save it, end
  for (int i = 1; i < argc; ++i) {
    if (!strcmp(argv[i], "--root") && i + 1 < argc) {
      SetRoot(argv[++i]);
    } else if (!strcmp(argv[i], "--set-web-password")) {
      setWebPassword = true;
    } else if (!strcmp(argv[i], "--countdown-ms") && i + 1 < argc) {
      if (!ParseMs(argv[++i], countdownMs)) return Usage(argv[0]);
    } else {
      return Usage(argv[0]);
    }
  }
  if (Simulated()) SetRunner(std::make_shared<SimulatedRunner>());
  OpenSystemLog("paxion");
  if (countdownMs >= 0 && !Simulated()) {
    LogError("--countdown-ms ignored: it applies only with --root");
    Trace("--countdown-ms ignored: it applies only with --root\n");
    countdownMs = -1;
  }
  const int remotePauseMs = countdownMs >= 0 ? countdownMs : 2000;

  // 1. Banner.
  Trace("START Main ----------------------------------------------------------------\n");
  Trace("PAX ION version %s\n", kSwVersion);
  LogInfo("PAX ION version %s", kSwVersion);

  // 2. The screen.
  FrameBuffer* frameBuffer = fbInit();

  // 3. The shared context.
  strncpy(works.swVersion, kSwVersion, sizeof works.swVersion - 1);
  works.fb = frameBuffer;
  works.cmdRing.clear();
  works.microResetFlags = 0;
  works.initDone = 0;
  works.setup = &setupRecord;
  works.serMut = &serMut;
  works.wsMut = &wsMut;
  works.serParams = &serPar;

  // 4. Every table of calls between the libraries and every thread body, before
  // anything below can start a thread (the band table's interface line starts the
  // transceiver link).
  WireProgram([](Works& w, const char* text) { ShowMessage(w, 300, 400, text); });
  InitGlobalVar(works);
  if (setWebPassword) return remote::SetWebPasswordFromStdin(works);
  StepTune1 = 8;
  CntIP = CntDNS = CntNetMask = CntGateway = 3;

  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = OnStopSignal;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);  // a remote client that goes away must not end the program

  // 5. Settings and tables.
  ReadConfigFile(works);
  VerifyTemperature(works);
  LoadNamePAXION(works);
  InitMicroCmd(works);
  for (int c = 0; c < 3; ++c) ReadVentolaFile(works, c);
  LoadTabFiltri(works);
  readSetup(works);
  FillErrorDescriptors(works);  // after readSetup: code 25 names the SerPort device
  LoadAllBankTable(works, works.bank);
  works.currentBand = -1;
  Trace("ModeWorkIdx %i \n", works.interfaceType.load());

  // 7. Network settings, and the connection check the LAN thread runs.
  ReadLanParam();

  // 8. Fonts. (The installation loads slot 0 twice with the same face and size; once
  // gives the same slot.)
  gfx::LoadScreenFonts(false);
  // Every page picture decoded now, so that no page change waits on a file later.
  if (works.fb) {
    const size_t n = gfx::PreloadPictures(works.fb, {"start", "start120", "img1", "img1b", "img3", "img3b", "m5a",
                                                     "status", "statusB"});
    LogInfo("%zu page pictures kept, %zu kB", n, gfx::PictureCacheBytes() / 1024);
  }

  auto alive = [] { return works.running.load() != 0; };

  // The worker first: the link and timer threads hand it their slow jobs.
  if (alive()) StartWorkerThread(works);

  // 9.-10. Front panel, then the amplifier link.
  if (alive()) {
    StartThread(ThreadId::GPIO, works);
    SleepWhileRunning(works, 1000);
  }
  if (alive()) {
    PostTiny(works, kTinyBeforeLink);
    StartThreadLinear(works);
    SleepWhileRunning(works, 1000);
  }

  // 11.-13. Loading countdown.
  if (alive()) {
    waitPAX = 10;
    if (countdownMs >= 0) loadingStepMs = countdownMs / (waitPAX + 1);
    works.lastKeyTime = static_cast<int64_t>(WallTime());
    ShowPicture(works, works.ampType.load() == '1' ? "start120" : "start");  // 12.
    startInitThread = 1;
    StartThreadUnconditional(ThreadId::Init, works);
    SleepWhileRunning(works, (waitPAX + 1) * loadingStepMs);
    startInitThread = 0;
    // A shortened countdown: the loading thread's last command to the micro still goes
    // before anything the next steps send it.
    if (countdownMs >= 0)
      for (int i = 0; i < 200 && alive() && !works.initDone.load(); ++i) SleepMs(10);
  }

  // 14.-17.
  if (alive()) {
    StartThreadLANinfo(works);
    StartThreadUnconditional(ThreadId::AggFw, works);
    ShowPicture(works, "statusB");  // 15.
    InitGrid();                     // 16. menus and the button bar
    InitMenuNova(works);
    if (works.fb) {
      std::lock_guard lock(works.fb->drawMutex);
      LoadButtons(works);
      fbRealize(works.fb);
    }
    // The transceiver's frequency, once its link has reported one.
    SerParameters p;
    if (getParameters(p, works) && p.currentFreq > 0) works.frequency = static_cast<uint32_t>(p.currentFreq);
    CreateCodec(works);
  }

  // 18.-21. The remaining threads.
  if (alive()) {
    StartThread(ThreadId::Keyb, works);
    StartThreadSoket(works);
    StartThread(ThreadId::AmpCtl, works);
    StartThread(ThreadId::WebPanel, works);
    StartThreadPAX(works);
    SetupRecord& s = setupRecord;
    if (s.on(setuppos::EnableWrite) || s.on(setuppos::EnableRead) || s.on(setuppos::EnableCAT) ||
        s.on(setuppos::EnableFFT)) {
      ExitThreadRemote(works);
      SleepWhileRunning(works, remotePauseMs);
      StartThreadCommRemote(works);
      SleepWhileRunning(works, remotePauseMs);
      works.remoteStarted = 1;
    }
    StartThreadCATserial(works);
    StartThread(ThreadId::Time, works);
  }

  // 22. Every thread is started: tell the service manager.
  NotifyReady();
  while (alive()) SleepWhileRunning(works, 1000);

  // Shutdown.
  startInitThread = 0;
  NotifyStopping();
  Trace("Close..\n");
  ShowPicture(works, "start");
  {
    // At x 330 the message is wider than the rest of the row; keep it whole on screen.
    const char* closing = "Error! Close Program! Restart hw.";
    int x = works.fb ? std::min(330, works.fb->width - getStringSpace(9, closing) - 10) : 330;
    ShowMessage(works, std::max(x, 0), 400, closing);
  }
  SleepMs(2000);
  LogInfo("Communicator operations end");
  JoinThreadsForShutdown(works);
  DestroyCodec(works);
  Trace("Closed!\n");
  return 0;
}
