#include "app/wiring.h"

#include "amp/amp_hooks.h"
#include "amp/amp_startup.h"
#include "amp/command_table.h"
#include "amp/errors.h"
#include "core/hooks.h"
#include "core/lifecycle.h"
#include "core/ser_parameters.h"
#include "core/works.h"
#include "radio/cat_link.h"
#include "radio/cat_search.h"
#include "radio/radio_hooks.h"
#include "radio/usb_receiver.h"
#include "remote/audio.h"
#include "remote/remote_hooks.h"
#include "remote/station_server.h"
#include "remote/web_panel.h"
#include "remote/ws_send.h"
#include "remote/ws_server.h"
#include "screen/main_screen.h"
#include "screen/status_frame.h"
#include "screen/timer_loop.h"
#include "screen/work_image.h"
#include "tuner/autotune.h"
#include "tuner/tune_word.h"
#include "tuner/tuner_hooks.h"
#include "tuner/tuning_controls.h"
#include "ui/button_bar.h"
#include "ui/gpio_panel.h"
#include "ui/key_dispatch.h"
#include "ui/keyboard.h"
#include "ui/labels.h"
#include "ui/system_info.h"
#include "ui/ui_hooks.h"

void WireTunerAndAmp() {
  // The amplifier link runs the tuner's step on each status reply, searches the
  // thresholds for a new frequency and prepares the tune word under the tune lock.
  ampHooks.TuneTask = TuneTask;
  ampHooks.SearchCambioSoglie_TS = SearchCambioSoglie_TS;
  ampHooks.PrepareTuneWord = PrepareTuneWord;
  ampHooks.WaitSemaforoTuneval = WaitSemaforoTuneval;
  ampHooks.StopSemaforoTuneval = StopSemaforoTuneval;
  // The tuner raises and clears errors in the amplifier's list and switches its
  // protection.
  tunerHooks.AddErrore = AddErrore;
  tunerHooks.DeleteErrore = DeleteErrore;
  tunerHooks.AttivaDisattivaProtezione = AttivaDisattivaProtezione;
}

void WirePagePainters() {
  pagePainters.DrawParameters = DrawParameters;
  pagePainters.DrawError = DrawError;
  pagePainters.ViewStatusInfo = ViewStatusInfo;
  pagePainters.ViewStatusTX = ViewStatusTX;
  pagePainters.SetWorkImgLocked = SetWorkImgLocked;
}

void WireRemoteStatus() { ::sendWebSockStatusFrame = remote::sendWebSockStatusFrame; }

namespace {

// The transceiver links and the receiver reach the remote client through its frame
// senders; a receiving transceiver drops what the client's audio left in the
// playback ring.
void WireRadio() {
  radioHooks.sendSerPar = [](Works& w, const unsigned char* d, int n) {
    remote::sendWebSockSerParFrame(w, reinterpret_cast<const char*>(d), n);
  };
  radioHooks.sendSpectrum = [](Works& w, const unsigned char* d, int n) {
    remote::sendWebSockSerSpectrFrame(w, reinterpret_cast<const char*>(d), n);
  };
  radioHooks.sendCat = remote::sendWebSockCatFrame;
  radioHooks.resetPlaybackRing = ResetPlayRing;
  // The receiver's levels carry its LP offset while the transceiver's low-pass is on.
  radioHooks.LowPassOn = [](Works& w) {
    SerParameters p;
    return getParameters(p, w) ? static_cast<int>(p.lp) : 0;
  };
}

// The remote server's audio playback and the transceiver state it asks about.
void WireRemote() {
  remoteHooks.PlaybackIdle = PlaybackIdle;
  remoteHooks.PlaybackReset = ResetPlayRing;
  remoteHooks.PlaybackReady = PlaybackReady;
  remoteHooks.PlaybackStore = StoreClientAudio;
  remoteHooks.ExitCAT = ExitCAT;  // the CAT port could not be written
  remoteHooks.TrxTransmit = [](Works& w) {
    SerParameters p;
    getParameters(p, w);
    return static_cast<int>(p.trxTransmit);
  };
  WireRemoteStatus();
}

// The menus' service actions and the labels and pictures of the lower layers.
void WireUi() {
  uiHooks.Find_Remote_Settings = Find_Remote_Settings;
  uiHooks.Get_AudioPAX = Get_AudioPAX;
  uiHooks.RemoteConnection = RemoteConnection;  // the SERVICE menu starts the keyboard's shell
  ampHooks.SetAttenuatorLabel = SetAttenuatorLabel;
  tunerHooks.SetLabel = SetTunerLabel;
  tunerHooks.SetWorkImg = SetWorkImg;
  WirePagePainters();
  SetKeySink(DecodeTasto);  // every button event goes through the key dispatch
}

void RegisterThreadBodies() {
  RegisterCoreThreads();
  RegisterAmp();
  RegisterRadio();
  RegisterScreen();
  RegisterGpioThread();
  RegisterKeyboardThread();
  RegisterUsbReceiver();
  remote::RegisterRemote();
  remote::RegisterWebPanel();
  RegisterAudio();
  station::RegisterStationServer();
}

}  // namespace

void WireProgram(void (*showLoading)(Works&, const char* text)) {
  coreHooks.DeleteErrore = DeleteErrore;
  coreHooks.ReadLANconnection = [](Works& w) { ReadLANconnection(w); };
  coreHooks.ShowLoading = showLoading;
  WireTunerAndAmp();
  WireRadio();
  WireRemote();
  WireUi();
  RegisterThreadBodies();
}
