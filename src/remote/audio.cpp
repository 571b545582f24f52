#include "remote/audio.h"

#include <alsa/asoundlib.h>
#include <opus.h>
#include <poll.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "amp/errors.h"
#include "core/error_codes.h"
#include "core/setup.h"
#include "core/threads.h"
#include "core/works.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/sound.h"
#include "radio/usb_receiver.h"
#include "remote/ws_send.h"

using namespace platform;

namespace audio {

std::atomic<int> openRetryMs{100};
std::atomic<int> deviceCheckMs{1000};
std::atomic<int> status_th_scrivi{0}, status_th_leggi{0};

int RingPeriods(int chunkFrames) { return kRingChunks * chunkFrames / kPeriodFrames; }

void WidenMono(int16_t* buf, int frames) {
  for (int k = frames - 1; k >= 0; --k) {
    int16_t v = buf[k];
    buf[2 * k] = v;
    buf[2 * k + 1] = v;
  }
}

namespace {

// The playback ring: written by the remote server, read by the playback pump, freed
// by th_scrivi. The bytes and every change of the positions in works (playWrite,
// playRead, playStarted, preBuffer) go under this lock, so a reset is never undone by
// a writer that read the positions before it.
struct Ring {
  std::mutex mu;
  std::unique_ptr<uint8_t[]> bytes;
  int chunkFrames = 0;
  int chunkBytes = 0;
  uint64_t resets = 0;  // ResetPlayRing calls so far
} g_ring;

// Under the ring's lock: a client chunk of the wrong size. A client sending the
// wrong size does so with every chunk, up to 200 a second: one line a second at
// most, with the count since the line before.
void ReportWrongSize(int n, int chunkBytes) {
  static int64_t lastMs = 0;
  static long count = 0;
  ++count;
  const int64_t now = NowMs();
  if (lastMs != 0 && now >= lastMs && now - lastMs < 1000) return;
  LogError("client audio of %d bytes for a %d-byte chunk (%ld such chunks since the last report)", n, chunkBytes, count);
  lastMs = now;
  count = 0;
}

// Under the ring's lock: the period where the client's next chunk goes.
int WritePeriodLocked(Works& works, int periods) {
  const int64_t frames = static_cast<int64_t>(works.playWrite.load()) * g_ring.chunkFrames;
  return periods > 0 ? static_cast<int>(frames / kPeriodFrames % periods) : 0;
}

const uint8_t kSilence[kPeriodFrames * 4] = {};  // zerobuffer

snd_pcm_t* g_pcmIn = nullptr;   // th_leggi and its pump
snd_pcm_t* g_pcmOut = nullptr;  // th_scrivi and its pump
std::unique_ptr<uint8_t[]> g_captureBuf;
std::unique_ptr<uint8_t[]> g_encoded;
// Frames per chunk the capture buffers were made for. The setting may change while
// capture runs (a factory reset); the running capture keeps this one.
int g_captureFrames = 0;

// Calls cb whenever the device's descriptors say it is ready (and every 50 ms, so a
// device stuck in an error state is looked at), until stopped.
class Pump {
 public:
  bool Start(snd_pcm_t* pcm, void (*cb)(Works&), Works& w, const char* name) {
    int n = snd_pcm_poll_descriptors_count(pcm);
    if (n <= 0) return false;
    fds_.assign(n, pollfd{});
    if (snd_pcm_poll_descriptors(pcm, fds_.data(), n) != n) return false;
    stop_ = false;
    try {
      th_ = std::thread([this, pcm, cb, &w, name] {
        pthread_setname_np(pthread_self(), name);
        while (!stop_.load()) {
          int r = poll(fds_.data(), fds_.size(), 50);
          if (r < 0 && errno != EINTR) {
            SleepMs(10);
            continue;
          }
          if (r > 0) {
            unsigned short rev = 0;
            snd_pcm_poll_descriptors_revents(pcm, fds_.data(), fds_.size(), &rev);
          }
          if (!stop_.load()) cb(w);
        }
      });
    } catch (const std::system_error&) {
      return false;
    }
    return true;
  }
  void Stop() {
    stop_ = true;
    if (th_.joinable()) th_.join();
  }
  ~Pump() { Stop(); }

 private:
  std::thread th_;
  std::atomic<bool> stop_{false};
  std::vector<pollfd> fds_;
};

Pump g_capturePump;
Pump g_playPump;

// Opens a device, retrying; false when every attempt failed (err: the last error).
bool OpenWithRetries(Works& w, int switchPos, snd_pcm_t** pcm, const std::string& name, snd_pcm_stream_t stream,
                     int& err, int& attempts) {
  attempts = 0;
  for (;;) {
    ++attempts;
    err = OpenPcm(pcm, name, stream, 0);
    if (err >= 0) return true;
    *pcm = nullptr;
    if (attempts >= kOpenAttempts) return false;
    if (!SleepWhileRunning(w, openRetryMs.load(), switchPos)) return false;
  }
}

// The USB sound interface is still on the bus (looked at most once per deviceCheckMs).
struct DeviceWatch {
  int64_t last = 0;
  bool Present(Works& w) {
    int64_t now = NowMs();
    if (last && now - last < deviceCheckMs.load()) return true;
    last = now;
    return VerifyAudioPAX(w) > 0;
  }
};

void Fail(const char* fmt, int err) {
  LogError(fmt, snd_strerror(err));
  std::string line = Format(fmt, snd_strerror(err));
  Trace("%s\n", line.c_str());
}

// The hardware settings of one direction: interleaved 16-bit samples at rate (the
// rate the device takes comes back in it) on the given channels; playback also asks
// for resampling and a fixed number of periods and buffer size. Each step is logged;
// false once the device refuses one (the parameters are freed either way).
struct PcmShape {
  const char* dir;  // "capture" or "playback", for the log
  int channels;
  bool resample;
  int periods;  // 0: the device's own
  snd_pcm_uframes_t bufferSize;
};

bool SetHardwareParams(snd_pcm_t* pcm, const PcmShape& p, unsigned& rate) {
  int err = 0;
  snd_pcm_hw_params_t* hw = nullptr;
  auto refused = [&](const char* what) {
    LogError("cannot %s %s (%s)", what, p.dir, snd_strerror(err));
    Trace("cannot %s %s (%s)\n", what, p.dir, snd_strerror(err));
    return false;
  };
  if ((err = snd_pcm_hw_params_malloc(&hw)) < 0) return refused("allocate the hardware parameters of");
  std::unique_ptr<snd_pcm_hw_params_t, void (*)(snd_pcm_hw_params_t*)> hwOwner(hw, snd_pcm_hw_params_free);
  LogInfo("%s hw_params allocated", p.dir);
  if ((err = snd_pcm_hw_params_any(pcm, hw)) < 0) return refused("initialize the hardware parameters of");
  LogInfo("%s hw_params initialized", p.dir);
  if (p.resample && (err = snd_pcm_hw_params_set_rate_resample(pcm, hw, 1)) < 0)
    return refused("set resample to yes for");
  if ((err = snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED)) < 0)
    return refused("set the access type of");
  LogInfo("%s hw_params access SND_PCM_ACCESS_RW_INTERLEAVED set", p.dir);
  if ((err = snd_pcm_hw_params_set_format(pcm, hw, SND_PCM_FORMAT_S16_LE)) < 0)
    return refused("set the sample format of");
  LogInfo("%s hw_params SND_PCM_FORMAT_S16_LE format set", p.dir);
  if ((err = snd_pcm_hw_params_set_rate_near(pcm, hw, &rate, nullptr)) < 0) return refused("set the sample rate of");
  LogInfo("%s hw_params rate set to %d", p.dir, static_cast<int>(rate));
  if ((err = snd_pcm_hw_params_set_channels(pcm, hw, p.channels)) < 0) return refused("set the channel count of");
  LogInfo("%s hw_params number of channels set to %d", p.dir, p.channels);
  if (p.periods > 0) {
    if ((err = snd_pcm_hw_params_set_periods(pcm, hw, p.periods, 0)) < 0) return refused("set the periods of");
    if ((err = snd_pcm_hw_params_set_buffer_size(pcm, hw, p.bufferSize)) < 0)
      return refused("set the buffer size of");
  }
  if ((err = snd_pcm_hw_params(pcm, hw)) < 0) return refused("set the parameters of");
  LogInfo("%s hw_params set", p.dir);
  return true;
}

}  // namespace

bool RingAllocated() {
  std::lock_guard l(g_ring.mu);
  return g_ring.bytes != nullptr;
}

void ReadRingPeriod(int period, uint8_t* out) {
  std::lock_guard l(g_ring.mu);
  const int periods = RingPeriods(g_ring.chunkFrames);
  if (!g_ring.bytes || period < 0 || period >= periods) {
    memset(out, 0, kPeriodFrames * 4);
    return;
  }
  memcpy(out, g_ring.bytes.get() + static_cast<size_t>(period) * kPeriodFrames * 4, kPeriodFrames * 4);
}

}  // namespace audio

using namespace audio;

bool AllocPlayRing(Works& works) {
  const int frames = works.chunkSize.load();
  if (frames <= 0 || frames > kMaxChunkFrames) return false;
  std::lock_guard l(g_ring.mu);
  const size_t bytes = static_cast<size_t>(kRingChunks) * frames * 4;
  g_ring.bytes.reset(new (std::nothrow) uint8_t[bytes]());
  if (!g_ring.bytes) return false;
  g_ring.chunkFrames = frames;
  g_ring.chunkBytes = frames * 4;
  return true;
}

void FreePlayRing() {
  std::lock_guard l(g_ring.mu);
  g_ring.bytes.reset();
  g_ring.chunkFrames = 0;
  g_ring.chunkBytes = 0;
}

void ResetPlayRing(Works& works) {
  std::lock_guard l(g_ring.mu);
  ++g_ring.resets;
  works.preBuffer = -works.chunkCount.load();
  works.playWrite = 0;
  works.playRead = 0;
  works.playStarted = 0;
}

void PlaybackIdle(Works& works) {
  std::lock_guard l(g_ring.mu);
  works.playStarted = 0;
}
bool PlaybackReady(Works& works) { return works.audioOutReady.load() == 1; }

void StoreClientAudio(Works& works, const uint8_t* data, int n) {
  if (n < 0) return;
  {
    std::lock_guard l(g_ring.mu);
    if (!g_ring.bytes) return;
    const int chunkFrames = g_ring.chunkFrames;
    int at = works.playWrite.load();
    if (at < 0 || at >= kRingChunks) at = 0;
    uint8_t* chunk = g_ring.bytes.get() + static_cast<size_t>(at) * g_ring.chunkBytes;
    auto* dec = static_cast<OpusDecoder*>(works.opusDecoder);
    if (works.bitRate.load() != 0 && dec) {
      // Decoded straight into the chunk: stereo, at most chunkFrames frames.
      int frames = opus_decode(dec, n > 0 ? data : nullptr, n, reinterpret_cast<opus_int16*>(chunk), chunkFrames, 0);
      if (frames < 0) frames = 0;  // a bad packet is one chunk of silence
      memset(chunk + frames * 4, 0, (chunkFrames - frames) * 4);
    } else {
      // Raw samples: never more than a chunk, and no stale audio after a short one.
      int copy = std::min(n, g_ring.chunkBytes);
      if (copy > 0) memcpy(chunk, data, copy);
      memset(chunk + copy, 0, g_ring.chunkBytes - copy);
      if (n != g_ring.chunkBytes) ReportWrongSize(n, g_ring.chunkBytes);
    }
    if (works.setup->on(setuppos::EnableWrite) && works.audioOutReady.load() == 1 && works.pcmOutOpen.load()) {
      if (works.preBuffer.load() < 0) {
        works.playRead = 0;
        works.preBuffer.fetch_add(1);
      } else {
        works.playStarted = 1;
      }
      works.playWrite = (at + 1) % kRingChunks;
    }
  }
}

// ---- Capture --------------------------------------------------------------------

void ExitAUDIOread(Works& works) {
  Trace("th_leggi ERR\n");
  AddErrore(works, errcode::AudioRead);
  g_capturePump.Stop();
  if (g_pcmIn) snd_pcm_close(g_pcmIn);
  g_pcmIn = nullptr;
  works.remoteFailed = 1;
  works.setup->set(setuppos::EnableRead, '0');
  works.audioOutReady = 0;
}

void MyCallback(Works& works) {
  snd_pcm_t* pcm = g_pcmIn;
  if (!pcm || !g_captureBuf) return;
  const int frames = g_captureFrames;
  const int channels = works.inChannels.load() == 1 ? 1 : 2;
  snd_pcm_sframes_t avail = snd_pcm_avail_update(pcm);
  if (avail < 0) {
    // An overrun: start again from what comes next.
    if (snd_pcm_recover(pcm, static_cast<int>(avail), 1) >= 0) snd_pcm_start(pcm);
    return;
  }
  auto* samples = reinterpret_cast<int16_t*>(g_captureBuf.get());
  while (avail >= frames) {
    snd_pcm_sframes_t got = snd_pcm_readi(pcm, samples, frames);
    if (got < 0) {
      if (snd_pcm_recover(pcm, static_cast<int>(got), 1) >= 0) snd_pcm_start(pcm);
      return;
    }
    if (got < frames) return;
    if (channels == 1) WidenMono(samples, frames);
    if (works.wsActive.load()) {
      auto* enc = static_cast<OpusEncoder*>(works.opusEncoder);
      if (works.bitRate.load() != 0 && enc) {
        int n = opus_encode(enc, samples, frames, g_encoded.get(), frames * 4);
        if (n < 0)
          Trace("encode failed: %s\n", opus_strerror(n));
        else if (n > 0)
          remote::sendWebSockAudioFrame(works, g_encoded.get(), n);
      } else {
        remote::sendWebSockAudioFrame(works, g_captureBuf.get(), frames * 4);
      }
    }
    avail = snd_pcm_avail_update(pcm);
  }
}

void th_leggi(Works& works) {
  const std::string name = works.setup->text(setuppos::AudioIn, setuppos::AudioInWidth);
  works.inChannels = works.setup->text(setuppos::InChannels, setuppos::InChannelsWidth) == "1" ? 1 : 2;
  status_th_leggi = 0;
  int err = 0, attempts = 0;
  if (!OpenWithRetries(works, setuppos::EnableRead, &g_pcmIn, name, SND_PCM_STREAM_CAPTURE, err, attempts)) {
    if (!ThreadShouldRun(works, setuppos::EnableRead)) return;  // stopped while trying
    LogError("cannot open capture audio device '%s' (%s) after %d/10\"", name.c_str(), snd_strerror(err), attempts);
    Trace("cannot open capture audio device '%s' (%s)\n", name.c_str(), snd_strerror(err));
    ExitAUDIOread(works);
    return;
  }
  LogInfo("capture audio interface %s opened", name.c_str());
  status_th_leggi = 1;

  unsigned rate = static_cast<unsigned>(works.sampleRate.load());
  if (!SetHardwareParams(g_pcmIn, {"capture", works.inChannels.load(), false, 0, 0}, rate))
    return ExitAUDIOread(works);
  works.sampleRate = static_cast<int>(rate);
  if ((err = snd_pcm_prepare(g_pcmIn)) < 0) {
    Fail("cannot prepare capture audio interface for use (%s)", err);
    return ExitAUDIOread(works);
  }
  LogInfo("capture audio interface prepared");

  const int frames = works.chunkSize.load();
  if (frames > 0 && frames <= kMaxChunkFrames) {
    g_captureBuf.reset(new (std::nothrow) uint8_t[frames * 4]);
    g_encoded.reset(new (std::nothrow) uint8_t[frames * 4]);
    g_captureFrames = frames;
  }
  if (!g_captureBuf || !g_encoded) {
    LogError("capture buffer not allocated");
    return ExitAUDIOread(works);
  }
  LogInfo("capture buffer allocated (%d)", frames * 4);
  if (!g_capturePump.Start(g_pcmIn, MyCallback, works, "th_leggi_pcm")) {
    LogError("cannot add capture pcm handler (%s)", "no poll loop");
    return ExitAUDIOread(works);
  }
  if ((err = snd_pcm_start(g_pcmIn)) < 0) {
    LogError("cannot start capture pcm handler (%s)", snd_strerror(err));
    return ExitAUDIOread(works);
  }

  DeviceWatch watch;
  watch.last = NowMs();
  while (ThreadShouldRun(works, setuppos::EnableRead)) {
    if (!SleepWhileRunning(works, 2000, setuppos::EnableRead)) break;
    if (!watch.Present(works)) return ExitAUDIOread(works);
  }

  g_capturePump.Stop();
  if ((err = snd_pcm_drop(g_pcmIn)) < 0) {
    LogError("cannot drop capture pcm handler (%s)", snd_strerror(err));
    return ExitAUDIOread(works);
  }
  if ((err = snd_pcm_drain(g_pcmIn)) < 0) {
    LogError("cannot drain capture pcm handler (%s)", snd_strerror(err));
    return ExitAUDIOread(works);
  }
  g_captureBuf.reset();
  g_encoded.reset();
  LogInfo("buffer freed");
  LogInfo("capture audio interface closed");
  snd_pcm_close(g_pcmIn);
  g_pcmIn = nullptr;
  works.setup->set(setuppos::EnableRead, '0');
  Trace("th_leggi END\n");
}

// ---- Playback -------------------------------------------------------------------

namespace {

// One period for the device, taken under the ring's lock: the ring period at playRead
// while playing, silence while pre-buffering or caught up with the client (the ring
// from there on holds an earlier lap: an earlier client or transmission, a second
// old). Silence is never stored in the ring: it would overwrite the start of the
// next transmission.
struct PlayStep {
  uint8_t bytes[kPeriodFrames * 4];
  uint64_t resets = 0;
  int next = 0;  // playRead once this period is written
};

void TakePlayStep(Works& works, PlayStep& st) {
  std::lock_guard l(g_ring.mu);
  st.resets = g_ring.resets;
  const int periods = RingPeriods(g_ring.chunkFrames);
  const int read = works.playRead.load();
  if (!works.playStarted.load()) {
    st.next = 0;
  } else if (!g_ring.bytes || read < 0 || read >= periods || read == WritePeriodLocked(works, periods)) {
    st.next = read;  // waits for the client's next chunk
  } else {
    memcpy(st.bytes, g_ring.bytes.get() + static_cast<size_t>(read) * sizeof st.bytes, sizeof st.bytes);
    st.next = (read + 1) % periods;
    return;
  }
  memset(st.bytes, 0, sizeof st.bytes);
}

// The period went out: the read position moves on, unless the ring was reset since
// the step was taken (the reset's position stands).
void CommitPlayStep(Works& works, const PlayStep& st) {
  std::lock_guard l(g_ring.mu);
  if (g_ring.resets == st.resets) works.playRead = st.next;
}

// Up to `most` periods from playRead, no further than the client has written, taken
// out of the ring (playRead moves past them): the device's first fill.
int TakePrime(Works& works, uint8_t* out, int most) {
  std::lock_guard l(g_ring.mu);
  const int periods = RingPeriods(g_ring.chunkFrames);
  int read = works.playRead.load();
  if (!g_ring.bytes || read < 0 || read >= periods) return 0;
  const int ahead = (WritePeriodLocked(works, periods) - read + periods) % periods;
  const int n = std::min(most, ahead);
  for (int i = 0; i < n; ++i) {
    memcpy(out + i * kPeriodFrames * 4, g_ring.bytes.get() + static_cast<size_t>(read) * kPeriodFrames * 4,
           kPeriodFrames * 4);
    read = (read + 1) % periods;
  }
  works.playRead = read;
  return n;
}

// Playback fell out of step: prepare again and give it one period of silence (the
// ring's period at playRead goes out next, once).
void RecoverPlayback(Works& works, snd_pcm_t* pcm, int err) {
  LogError("prepare to output audio interface failed %d (%d - %s)", works.playRead.load(), err, snd_strerror(err));
  snd_pcm_prepare(pcm);
  snd_pcm_writei(pcm, kSilence, kPeriodFrames);
}

// Plays out what the device still holds, waiting at most as long as that takes (and
// never over a second): a device whose clock stopped, a USB sound interface that
// hangs, would otherwise hold this thread, and the shutdown behind it, for ever.
// What is left then is dropped.
int DrainBounded(Works& works, snd_pcm_t* pcm) {
  snd_pcm_uframes_t buffer = 0, period = 0;
  const int rate = works.sampleRate.load() > 0 ? works.sampleRate.load() : 48000;
  int64_t limitMs = kDrainSlackMs;
  if (snd_pcm_get_params(pcm, &buffer, &period) >= 0) limitMs += static_cast<int64_t>(buffer) * 1000 / rate;
  if (limitMs > kDrainLimitMs) limitMs = kDrainLimitMs;
  snd_pcm_nonblock(pcm, 1);
  const int64_t end = NowMs() + limitMs;
  int err;
  while ((err = snd_pcm_drain(pcm)) == -EAGAIN && NowMs() < end) SleepMs(5);
  if (err == -EAGAIN) {
    snd_pcm_drop(pcm);
    err = -ETIMEDOUT;
  }
  snd_pcm_nonblock(pcm, 0);
  return err;
}

void ClosePlayback(Works& works) {
  g_playPump.Stop();
  works.pcmOutOpen = 0;
  if (g_pcmOut) snd_pcm_close(g_pcmOut);
  g_pcmOut = nullptr;
}

}  // namespace

void ExitAUDIOwrite(Works& works) {
  Trace("th_scrivi ERR\n");
  AddErrore(works, errcode::AudioWrite);
  ClosePlayback(works);
  works.remoteFailed = 1;
  works.audioOutReady = 0;
  works.setup->set(setuppos::EnableWrite, '0');
  FreePlayRing();
}

void MyRecCallback(Works& works) {
  snd_pcm_t* pcm = g_pcmOut;
  if (!pcm) return;
  snd_pcm_sframes_t avail = snd_pcm_avail_update(pcm);
  if (avail < 0) {
    RecoverPlayback(works, pcm, static_cast<int>(avail));
    avail = snd_pcm_avail_update(pcm);
  }
  PlayStep st;
  while (avail >= kPeriodFrames) {
    TakePlayStep(works, st);
    snd_pcm_sframes_t w = snd_pcm_writei(pcm, st.bytes, kPeriodFrames);
    if (w < kPeriodFrames) {
      // The period did not go out: it is taken again on the next call.
      if (w == -EPIPE) RecoverPlayback(works, pcm, static_cast<int>(w));
      return;
    }
    CommitPlayStep(works, st);
    avail = snd_pcm_avail_update(pcm);
  }
}

void th_scrivi(Works& works) {
  status_th_scrivi = 0;
  works.audioOutReady = 0;
  if (!SleepWhileRunning(works, 3000)) return;
  for (;;) {
    if (!ThreadShouldRun(works, setuppos::EnableWrite)) {
      Trace("output audio interface closed\n");
      LogInfo("output audio interface closed");
      ClosePlayback(works);
      works.audioOutReady = 0;
      FreePlayRing();
      if (works.setup->at(setuppos::EnableWrite) == '1' && !works.running.load()) {
        // shutting down: the switch stays as the user set it
      } else {
        works.setup->set(setuppos::EnableWrite, '0');
      }
      Trace("th_scrivi END\n");
      return;
    }
    const std::string name = works.setup->text(setuppos::AudioOut, setuppos::AudioOutWidth);
    int err = 0, attempts = 0;
    if (!OpenWithRetries(works, setuppos::EnableWrite, &g_pcmOut, name, SND_PCM_STREAM_PLAYBACK, err, attempts)) {
      if (!ThreadShouldRun(works, setuppos::EnableWrite)) continue;
      LogError("th_scrivi cannot open output audio device %s (%s)", name.c_str(), snd_strerror(err));
      Trace("cannot open output audio device %s (%s)\n", name.c_str(), snd_strerror(err));
      ExitAUDIOwrite(works);
      return;
    }
    works.pcmOutOpen = 1;
    LogInfo("output audio interface %s opened", name.c_str());
    status_th_scrivi = 1;

    snd_pcm_t* pcm = g_pcmOut;
    const int periods = works.audioBuffers.load();
    const snd_pcm_uframes_t bufferSize = static_cast<snd_pcm_uframes_t>(periods) * kPeriodFrames * 2 * 2;
    unsigned rate = static_cast<unsigned>(works.sampleRate.load());
    if (!SetHardwareParams(pcm, {"playback", 2, true, periods, bufferSize}, rate)) return ExitAUDIOwrite(works);

    if (!AllocPlayRing(works)) {
      LogError("playback buffer not allocated");
      return ExitAUDIOwrite(works);
    }
    LogInfo("playback buffer allocated (%d)", kRingChunks * works.chunkSize.load() * 4);

    snd_pcm_sw_params_t* sw = nullptr;
    if ((err = snd_pcm_sw_params_malloc(&sw)) < 0) {
      Fail("th_scrivi cannot allocate playback software parameter structure (%s)", err);
      return ExitAUDIOwrite(works);
    }
    std::unique_ptr<snd_pcm_sw_params_t, void (*)(snd_pcm_sw_params_t*)> swOwner(sw, snd_pcm_sw_params_free);
    LogInfo("th_scrivi playback sw_params allocated");
    snd_pcm_sw_params_current(pcm, sw);
    LogInfo("th_scrivi playback sw_params current");
    if (snd_pcm_sw_params_set_start_threshold(pcm, sw, static_cast<snd_pcm_uframes_t>(periods - 1) * kPeriodFrames * 4) < 0)
      LogError("th_scrivi start threshold not successful");
    else
      LogInfo("th_scrivi start threshold set");
    if (snd_pcm_sw_params_set_avail_min(pcm, sw, kPeriodFrames * 4) < 0)
      LogError("th_scrivi avail min not successful");
    else
      LogInfo("th_scrivi avail min set");
    {
      std::lock_guard l(g_ring.mu);
      works.playWrite = 0;
      works.playRead = 0;
    }
    if ((err = snd_pcm_sw_params(pcm, sw)) < 0) {
      Fail("th_scrivi cannot set playback parameters (%s)", err);
      return ExitAUDIOwrite(works);
    }
    LogInfo("th_scrivi playback sw_params set");
    swOwner.reset();
    LogInfo("th_scrivi playback sw_params freed");
    SleepMs(2);
    works.audioOutReady = 1;

    DeviceWatch watch;
    bool go = true;
    // Wait for a client.
    while (go && !works.wsActive.load()) {
      if (!ThreadShouldRun(works, setuppos::EnableWrite)) go = false;
      else if (!watch.Present(works)) return ExitAUDIOwrite(works);
      else SleepMs(10);
    }
    // Prepare, retrying while wanted.
    while (go && (err = snd_pcm_prepare(pcm)) < 0) {
      LogError("th_scrivi cannot prepare output audio interface for use (%s)", snd_strerror(err));
      if (!SleepWhileRunning(works, 1000, setuppos::EnableWrite)) go = false;
    }
    if (go) LogInfo("th_scrivi output audio interface prepared");
    // Pre-buffering.
    while (go && !works.playStarted.load()) {
      if (!ThreadShouldRun(works, setuppos::EnableWrite) || !works.wsActive.load()) go = false;
      else if (!watch.Present(works)) return ExitAUDIOwrite(works);
      else SleepMs(1);
    }
    if (go) {
      // The first periods go to the device here; the callback goes on after them.
      uint8_t first[kPeriodFrames * 4 * 4];
      const int primed = TakePrime(works, first, 4);
      if (primed > 0) snd_pcm_writei(pcm, first, primed * kPeriodFrames);
      // A sound interface that will not start (unplugged at the wrong moment) ends
      // the playback path only: the amplifier's controller keeps running.
      if (!g_playPump.Start(pcm, MyRecCallback, works, "th_scrivi_pcm")) {
        LogError("th_scrivi add handler not successful");
        return ExitAUDIOwrite(works);
      }
      if ((err = snd_pcm_start(pcm)) < 0 && snd_pcm_state(pcm) != SND_PCM_STATE_RUNNING) {
        LogError("th_scrivi start handler not successful");
        return ExitAUDIOwrite(works);
      }
      LogInfo("th_scrivi pcm callback set");
      LogInfo("th_scrivi pcm callback started");
      while (works.wsActive.load() && ThreadShouldRun(works, setuppos::EnableWrite)) {
        if (!watch.Present(works)) return ExitAUDIOwrite(works);
        SleepMs(10);
      }
    }
    LogInfo("output audio interface to be stopped");
    Trace("output audio interface to be stopped\n");
    g_playPump.Stop();
    works.audioOutReady = 0;
    if ((err = DrainBounded(works, pcm)) < 0) LogError("cannot drain playback pcm handler (%s)", snd_strerror(err));
    FreePlayRing();
    LogInfo("playback buffer freed");
    // Closed before the next client opens it again: a second open of the same
    // device would fail or leak the first handle.
    ClosePlayback(works);
  }
}

void RegisterAudio() {
  RegisterThreadBody(ThreadId::Leggi, th_leggi);
  RegisterThreadBody(ThreadId::Scrivi, th_scrivi);
}
