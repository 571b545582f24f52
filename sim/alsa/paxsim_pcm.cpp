// An ALSA device without hardware, paced by the clock: "type paxsim" in an ALSA
// configuration. Capture delivers a test signal (up to two tones); playback takes
// the samples at the real rate and lets them go, or keeps them in a file (below). The device position follows the monotonic clock from the start,
// and a timer descriptor wakes poll() once per period, so a program waiting on it
// neither spins nor runs ahead of real time.
//
//   pcm.name { type paxsim  tone1 700  tone2 1900  level 0.25  control "/path/sound.ctl" }
//
// Two more fields let a reader tell when each captured sample was made:
//   counter 1      capture delivers a sample counter instead of the tones: sample n of
//                  the stream holds n modulo 65536 (as a signed 16-bit value)
//   stamp "FILE"   at each start of a capture the device writes one line into FILE:
//                  the CLOCK_MONOTONIC seconds at which its clock starts (when sample 0
//                  of that run is due), the counter value of that sample, and the rate.
//                  Sample k of the run is made at start + k / rate.
//   file "FILE"    playback writes what it takes to FILE, raw as the program sends it:
//                  the file is emptied when the first samples of an opening of the
//                  device arrive, and kept when the device is closed, so what the last
//                  session played stays there until the next one begins to play.
//
// The control file, when named, holds one word that puts the device in a fault (read
// again at most every 20 ms, so a test or a user can switch it while the program runs):
//   normal     as above (also an empty or missing file)
//   silence    the device clock stands still: capture delivers nothing, playback
//              takes nothing, and no error is reported
//   xrun       an overrun (capture) or underrun (playback) every 100 ms, and capture
//              delivers full-scale noise instead of the test signal
//   vanish     the device is unplugged: every call fails with -ENODEV, the stream is
//              disconnected, and opening it fails until the word changes
//   slow [F]   the device clock runs at F times the real rate (0.5 when not given)
#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>
#include <fcntl.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

namespace {

enum class Fault { Normal, Silence, Xrun, Vanish, Slow };

struct Device {
  snd_pcm_ioplug_t io{};
  int timer = -1;
  double tone1 = 700, tone2 = 1900, level = 0.25;
  std::string control;    // the fault file; empty: never faulty
  std::string stamp;      // where each capture start is written; empty: nowhere
  std::string file;       // where playback keeps its samples; empty: nowhere
  int fileFd = -1;        // open from the first samples of this opening of the device
  bool counter = false;   // capture delivers the sample counter instead of the tones
  Fault fault = Fault::Normal;
  double slowFactor = 0.5;
  double lastRead = -1;   // monotonic seconds of the last look at the control file
  double clockAt = 0;     // monotonic seconds the device clock was last brought forward
  double deviceTime = 0;  // seconds the device has run since start (slower or stopped under a fault)
  double nextXrun = 0;    // device seconds of the next forced xrun
  bool running = false;
  uint64_t moved = 0;     // frames the program wrote (playback) or read (capture) since prepare
  uint64_t phase = 0;     // sample index of the test signal
  uint32_t noise = 1;     // state of the noise generator
};

constexpr double kControlReadEvery = 0.020;
constexpr double kXrunEvery = 0.100;

double Now() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec + now.tv_nsec * 1e-9;
}

// The word in the control file (and the factor of "slow").
Fault ReadControl(const std::string& path, double* factor) {
  char buf[64] = {};
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fault::Normal;
  ssize_t n = read(fd, buf, sizeof buf - 1);
  close(fd);
  if (n <= 0) return Fault::Normal;
  buf[n] = 0;
  char word[16] = {};
  double f = 0;
  int fields = sscanf(buf, "%15s %lf", word, &f);
  if (fields < 1) return Fault::Normal;
  if (!strcmp(word, "silence")) return Fault::Silence;
  if (!strcmp(word, "xrun")) return Fault::Xrun;
  if (!strcmp(word, "vanish")) return Fault::Vanish;
  if (!strcmp(word, "slow")) {
    *factor = fields == 2 && f > 0 && f <= 1 ? f : 0.5;
    return Fault::Slow;
  }
  return Fault::Normal;
}

// Brings the device clock forward to now at the speed of the current fault, then
// looks at the control file when it is due.
void Advance(Device& d) {
  const double now = Now();
  if (d.running) {
    const double speed = d.fault == Fault::Silence || d.fault == Fault::Vanish ? 0.0
                         : d.fault == Fault::Slow                               ? d.slowFactor
                                                                                : 1.0;
    d.deviceTime += (now - d.clockAt) * speed;
  }
  d.clockAt = now;
  if (!d.control.empty() && now - d.lastRead >= kControlReadEvery) {
    d.lastRead = now;
    const Fault was = d.fault;
    d.fault = ReadControl(d.control, &d.slowFactor);
    if (d.fault == Fault::Xrun && was != Fault::Xrun) d.nextXrun = d.deviceTime + kXrunEvery;
  }
}

bool Vanished(Device& d) {
  Advance(d);
  if (d.fault != Fault::Vanish) return false;
  snd_pcm_ioplug_set_state(&d.io, SND_PCM_STATE_DISCONNECTED);
  return true;
}

uint64_t Elapsed(const Device& d) {
  if (!d.running) return 0;
  return d.deviceTime <= 0 ? 0 : static_cast<uint64_t>(d.deviceTime * d.io.rate);
}

void ArmTimer(Device& d, bool on) {
  itimerspec t{};
  if (on) {
    // One tick per period, at most 10 ms apart.
    double period = static_cast<double>(d.io.period_size) / (d.io.rate ? d.io.rate : 48000);
    if (period > 0.010) period = 0.010;
    if (period < 0.0005) period = 0.0005;
    t.it_interval.tv_nsec = static_cast<long>(period * 1e9);
    t.it_value = t.it_interval;
  }
  timerfd_settime(d.timer, 0, &t, nullptr);
}

// The start of a capture run (the clock was brought to now just before, by Vanished):
// written beside the file and renamed over it, so a reader never sees half a line.
void WriteStamp(const Device& d) {
  const std::string tmp = d.stamp + ".tmp";
  FILE* f = fopen(tmp.c_str(), "we");
  if (!f) return;
  fprintf(f, "%.9f %llu %u\n", d.clockAt, static_cast<unsigned long long>(d.phase), d.io.rate);
  if (fclose(f) == 0) rename(tmp.c_str(), d.stamp.c_str());
}

int Start(snd_pcm_ioplug_t* io) {
  auto* d = static_cast<Device*>(io->private_data);
  if (Vanished(*d)) return -ENODEV;
  d->deviceTime = 0;
  d->nextXrun = kXrunEvery;
  d->running = true;
  ArmTimer(*d, true);
  if (io->stream == SND_PCM_STREAM_CAPTURE && !d->stamp.empty()) WriteStamp(*d);
  return 0;
}

int Stop(snd_pcm_ioplug_t* io) {
  auto* d = static_cast<Device*>(io->private_data);
  d->running = false;
  ArmTimer(*d, false);
  return 0;
}

int Prepare(snd_pcm_ioplug_t* io) {
  auto* d = static_cast<Device*>(io->private_data);
  if (Vanished(*d)) return -ENODEV;
  d->running = false;
  d->moved = 0;
  ArmTimer(*d, false);
  return 0;
}

snd_pcm_sframes_t Pointer(snd_pcm_ioplug_t* io) {
  auto* d = static_cast<Device*>(io->private_data);
  if (Vanished(*d)) return -ENODEV;
  if (d->fault == Fault::Xrun && d->running && d->deviceTime >= d->nextXrun) {
    d->nextXrun = d->deviceTime + kXrunEvery;
    return -EPIPE;
  }
  uint64_t hw = Elapsed(*d);
  if (io->stream == SND_PCM_STREAM_PLAYBACK) {
    if (hw > d->moved) return -EPIPE;  // played everything it was given: underrun
  } else if (hw > d->moved + io->buffer_size) {
    return -EPIPE;  // nobody read for a whole buffer: overrun
  }
  return static_cast<snd_pcm_sframes_t>(hw % io->buffer_size);
}

// Appends the frames to the playback file, interleaved 16-bit as the program sent
// them; opened (emptied) at the first frames after the device was opened.
void KeepPlayed(Device& d, const snd_pcm_channel_area_t* areas, snd_pcm_uframes_t offset, snd_pcm_uframes_t size) {
  if (d.fileFd < 0) {
    d.fileFd = open(d.file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
    if (d.fileFd < 0) {
      SNDERR("paxsim: cannot open %s: %s", d.file.c_str(), strerror(errno));
      d.file.clear();
      return;
    }
  }
  char buf[4096];
  size_t used = 0;
  for (snd_pcm_uframes_t f = 0; f < size; ++f) {
    for (unsigned c = 0; c < d.io.channels; ++c) {
      if (used + 2 > sizeof buf) {
        if (write(d.fileFd, buf, used) < 0) return;
        used = 0;
      }
      const auto* p = static_cast<const char*>(areas[c].addr) + (areas[c].first + (offset + f) * areas[c].step) / 8;
      memcpy(buf + used, p, 2);
      used += 2;
    }
  }
  if (used && write(d.fileFd, buf, used) < 0) return;
}

snd_pcm_sframes_t Transfer(snd_pcm_ioplug_t* io, const snd_pcm_channel_area_t* areas, snd_pcm_uframes_t offset,
                           snd_pcm_uframes_t size) {
  auto* d = static_cast<Device*>(io->private_data);
  if (Vanished(*d)) return -ENODEV;
  if (io->stream == SND_PCM_STREAM_CAPTURE) {
    const double rate = io->rate ? io->rate : 48000;
    for (snd_pcm_uframes_t f = 0; f < size; ++f, ++d->phase) {
      const double t = d->phase / rate;
      double v = d->level * 0.5 * (std::sin(2 * M_PI * d->tone1 * t) + std::sin(2 * M_PI * d->tone2 * t));
      if (d->fault == Fault::Xrun) {
        d->noise = d->noise * 1664525u + 1013904223u;
        v = static_cast<int32_t>(d->noise) / 2147483648.0;
      }
      auto s = static_cast<int16_t>(std::lround(v * 32767.0));
      if (d->counter && d->fault != Fault::Xrun) s = static_cast<int16_t>(d->phase & 0xFFFF);
      for (unsigned c = 0; c < io->channels; ++c) {
        auto* p = static_cast<char*>(areas[c].addr) + (areas[c].first + (offset + f) * areas[c].step) / 8;
        memcpy(p, &s, 2);
      }
    }
  }
  if (io->stream == SND_PCM_STREAM_PLAYBACK && !d->file.empty()) KeepPlayed(*d, areas, offset, size);
  d->moved += size;
  return static_cast<snd_pcm_sframes_t>(size);
}

int PollRevents(snd_pcm_ioplug_t* io, struct pollfd* pfd, unsigned int nfds, unsigned short* revents) {
  auto* d = static_cast<Device*>(io->private_data);
  *revents = 0;
  if (nfds >= 1 && (pfd[0].revents & POLLIN)) {
    uint64_t ticks;
    while (read(d->timer, &ticks, sizeof ticks) == sizeof ticks) {
    }
    *revents = io->stream == SND_PCM_STREAM_PLAYBACK ? POLLOUT : POLLIN;
  }
  if (Vanished(*d)) *revents = POLLERR;
  return 0;
}

int Close(snd_pcm_ioplug_t* io) {
  auto* d = static_cast<Device*>(io->private_data);
  if (d->timer >= 0) close(d->timer);
  if (d->fileFd >= 0) close(d->fileFd);
  delete d;
  return 0;
}

const snd_pcm_ioplug_callback_t kCallbacks = [] {
  snd_pcm_ioplug_callback_t c{};
  c.start = Start;
  c.stop = Stop;
  c.pointer = Pointer;
  c.transfer = Transfer;
  c.close = Close;
  c.prepare = Prepare;
  c.poll_revents = PollRevents;
  return c;
}();

int Constraints(snd_pcm_ioplug_t* io) {
  static const unsigned access[] = {SND_PCM_ACCESS_RW_INTERLEAVED, SND_PCM_ACCESS_MMAP_INTERLEAVED};
  static const unsigned formats[] = {SND_PCM_FORMAT_S16_LE};
  int err;
  if ((err = snd_pcm_ioplug_set_param_list(io, SND_PCM_IOPLUG_HW_ACCESS, 2, access)) < 0 ||
      (err = snd_pcm_ioplug_set_param_list(io, SND_PCM_IOPLUG_HW_FORMAT, 1, formats)) < 0 ||
      (err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_CHANNELS, 1, 2)) < 0 ||
      (err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_RATE, 8000, 192000)) < 0 ||
      (err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_PERIOD_BYTES, 64, 64 * 1024)) < 0 ||
      (err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_PERIODS, 2, 1024)) < 0 ||
      (err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_BUFFER_BYTES, 256, 512 * 1024)) < 0)
    return err;
  return 0;
}

}  // namespace

extern "C" {

SND_PCM_PLUGIN_DEFINE_FUNC(paxsim) {
  (void)root;
  auto* d = new Device;
  snd_config_iterator_t i, next;
  snd_config_for_each(i, next, conf) {
    snd_config_t* n = snd_config_iterator_entry(i);
    const char* id;
    if (snd_config_get_id(n, &id) < 0) continue;
    if (!strcmp(id, "comment") || !strcmp(id, "type") || !strcmp(id, "hint")) continue;
    if (!strcmp(id, "control") || !strcmp(id, "stamp") || !strcmp(id, "file")) {
      const char* path = nullptr;
      if (snd_config_get_string(n, &path) < 0 || !path) {
        SNDERR("paxsim: %s needs a file name", id);
        delete d;
        return -EINVAL;
      }
      (!strcmp(id, "control") ? d->control : !strcmp(id, "stamp") ? d->stamp : d->file) = path;
      continue;
    }
    double v;
    if (snd_config_get_ireal(n, &v) < 0) {
      SNDERR("paxsim: %s needs a number", id);
      delete d;
      return -EINVAL;
    }
    if (!strcmp(id, "tone1")) d->tone1 = v;
    else if (!strcmp(id, "tone2")) d->tone2 = v;
    else if (!strcmp(id, "level")) d->level = v;
    else if (!strcmp(id, "counter")) d->counter = v != 0;
    else {
      SNDERR("paxsim: unknown field %s", id);
      delete d;
      return -EINVAL;
    }
  }
  if (!d->control.empty() && ReadControl(d->control, &d->slowFactor) == Fault::Vanish) {
    delete d;  // nothing on the bus to open
    return -ENODEV;
  }
  d->timer = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  if (d->timer < 0) {
    int err = -errno;
    delete d;
    return err;
  }
  d->io.version = SND_PCM_IOPLUG_VERSION;
  d->io.name = "paxion simulated sound device";
  d->io.poll_fd = d->timer;
  d->io.poll_events = POLLIN;
  d->io.mmap_rw = 0;
  d->io.callback = &kCallbacks;
  d->io.private_data = d;
  int err = snd_pcm_ioplug_create(&d->io, name, stream, mode);
  if (err < 0) {
    close(d->timer);
    delete d;
    return err;
  }
  if ((err = Constraints(&d->io)) < 0) {
    snd_pcm_ioplug_delete(&d->io);
    return err;
  }
  *pcmp = d->io.pcm;
  return 0;
}

SND_PCM_PLUGIN_SYMBOL(paxsim);
}
