// Remote audio: the playback ring, the capture and playback threads on simulated
// sound devices (the paxsim ALSA plugin, paced by the clock), and Opus.
#include <gtest/gtest.h>
#include <opus.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <fstream>
#include <random>

#include "amp/errors.h"
#include "core/setup.h"
#include "core/threads.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/sound.h"
#include "remote/audio.h"
#include "support/temp_root.h"
#include "support/works_fixture.h"

using platform::LogKind;

namespace {

std::string LogText() {
  std::string s;
  for (auto& l : platform::CapturedLines())
    if (l.kind != LogKind::Trace || l.text.find("Add") == std::string::npos) s += l.text + "\n";
  return s;
}

bool WaitFor(const std::function<bool()>& cond, int ms = 15000) {
  for (int64_t end = platform::NowMs() + ms; platform::NowMs() < end; platform::SleepMs(2))
    if (cond()) return true;
  return cond();
}

class Audio : public ::testing::Test {
 protected:
  void SetUp() override {
    w->running = 1;
    w->errorsMuted = 0;
    FillErrorDescriptors(*w);
    root.write("/sim/answers/lsusb", "Bus 001 Device 004: ID 0d8c:01af USB audio\n");
    root.write("/etc/asound.conf", std::string("pcm_type.paxsim { lib \"") + PAXSIM_ALSA_PLUGIN +
                                       "\" }\n"
                                       "pcm.paxrx { type paxsim tone1 1000 tone2 1000 level 0.5 control \"" +
                                       root.path("/sim/sound.ctl") + "\" }\n"
                                       "pcm.paxtx { type paxsim control \"" + root.path("/sim/sound.ctl") +
                                       "\" file \"" + root.path("/sim/playback.raw") + "\" }\n");
    audio::openRetryMs = 1;
    audio::deviceCheckMs = 50;
    RegisterAudio();
  }
  void TearDown() override {
    w->running = 0;
    JoinAllThreads();
    FreePlayRing();
    if (encoder) opus_encoder_destroy(encoder);
    if (decoder) opus_decoder_destroy(decoder);
    if (fds[0] >= 0) close(fds[0]);
    if (fds[1] >= 0) close(fds[1]);
  }
  void Ready(int chunkFrames, int bufferChunks) {
    w->chunkSize = chunkFrames;
    w->chunkCount = bufferChunks;
    w->setup->set(setuppos::EnableWrite, '1');
    w->audioOutReady = 1;
    w->pcmOutOpen = 1;
    ASSERT_TRUE(AllocPlayRing(*w));
    ResetPlayRing(*w);
  }
  void Opus(int bitRate) {
    int err;
    encoder = opus_encoder_create(48000, 2, OPUS_APPLICATION_AUDIO, &err);
    opus_encoder_ctl(encoder, OPUS_SET_BITRATE(bitRate));
    decoder = opus_decoder_create(48000, 2, &err);
    w->opusEncoder = encoder;
    w->opusDecoder = decoder;
    w->bitRate = bitRate;
  }
  // A client socket the senders write to; the test reads the other end.
  void Client() {
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    w->clientSocket = fds[0];
    w->wsActive = 1;
  }
  std::vector<uint8_t> Period(int p) {
    std::vector<uint8_t> b(audio::kPeriodFrames * 4);
    audio::ReadRingPeriod(p, b.data());
    return b;
  }

  TempRoot root;
  TestWorks w;
  OpusEncoder* encoder = nullptr;
  OpusDecoder* decoder = nullptr;
  int fds[2] = {-1, -1};
};

TEST_F(Audio, ChunkSizesFromTheSetup) {
  struct Case {
    const char* text;
    int frames, chunks, periods;
  } cases[] = {{"ChunkTime: 5\nBufferingTime: 50\n", 240, 10, 1000}, {"ChunkTime: 10\nBufferingTime: 100\n", 480, 10, 2000}};
  for (const Case& c : cases) {
    ParseSetupText(*w, c.text);
    EXPECT_EQ(w->chunkSize.load(), c.frames) << c.text;
    EXPECT_EQ(w->chunkCount.load(), c.chunks) << c.text;
    EXPECT_EQ(audio::RingPeriods(w->chunkSize), c.periods);
  }
}

TEST_F(Audio, PreBufferThenPlayAndTheWriteWrap) {
  Ready(240, 10);
  std::vector<uint8_t> chunk(960, 0x11);
  for (int i = 1; i <= 10; ++i) {
    w->playRead = 5;  // the playback moved on; pre-buffering keeps it at the start
    StoreClientAudio(*w, chunk.data(), 960);
    EXPECT_EQ(w->playRead.load(), 0) << i;
    EXPECT_EQ(w->playStarted.load(), 0) << i;
  }
  StoreClientAudio(*w, chunk.data(), 960);
  EXPECT_EQ(w->playStarted.load(), 1);
  EXPECT_EQ(w->playWrite.load(), 11);
  for (int i = 11; i < 199; ++i) StoreClientAudio(*w, chunk.data(), 960);
  EXPECT_EQ(w->playWrite.load(), 199);
  StoreClientAudio(*w, chunk.data(), 960);
  EXPECT_EQ(w->playWrite.load(), 0);

  // Not ready (no device, or the switch off): stored in place, positions kept.
  w->pcmOutOpen = 0;
  StoreClientAudio(*w, chunk.data(), 960);
  EXPECT_EQ(w->playWrite.load(), 0);
  ResetPlayRing(*w);
  EXPECT_EQ(w->preBuffer.load(), -10);
  EXPECT_EQ(w->playStarted.load(), 0);
}

TEST_F(Audio, RawChunksOfTheWrongSizeStayInTheirChunk) {
  Ready(240, 0);
  std::vector<uint8_t> big(4000, 0x7F), small(100, 0x22);
  StoreClientAudio(*w, big.data(), 4000);        // longer than a chunk: cut
  StoreClientAudio(*w, small.data(), 100);       // shorter: the rest is silence
  StoreClientAudio(*w, nullptr, 0);
  EXPECT_EQ(Period(0)[0], 0x7F);
  EXPECT_EQ(Period(4)[191], 0x7F);             // chunk 0 is periods 0..4
  auto p5 = Period(5);
  EXPECT_EQ(p5[99], 0x22);
  EXPECT_EQ(p5[100], 0);
  EXPECT_EQ(Period(10), std::vector<uint8_t>(192, 0));
  EXPECT_EQ(w->playWrite.load(), 3);
}

// A client sending the wrong chunk size does so with every chunk: one line a second.
TEST_F(Audio, WrongChunkSizeIsReportedOnceASecond) {
  Ready(480, 0);
  platform::UseFakeClock(true);
  platform::AdvanceFakeClock(5000);
  platform::StartCapture();
  std::vector<uint8_t> half(960, 0x22);
  for (int i = 0; i < 200; ++i) StoreClientAudio(*w, half.data(), 960);
  EXPECT_EQ(platform::CapturedCount(LogKind::Error, "client audio of 960 bytes for a 1920-byte chunk"), 1u);
  platform::AdvanceFakeClock(1000);
  StoreClientAudio(*w, half.data(), 960);
  EXPECT_EQ(platform::CapturedCount(LogKind::Error, "client audio of 960 bytes for a 1920-byte chunk"), 2u);
  EXPECT_TRUE(platform::Captured(LogKind::Error, "(200 such chunks since the last report)")) << LogText();
  platform::UseFakeClock(false);
}

TEST_F(Audio, BadOpusPacketsGiveSilence) {
  Ready(240, 0);
  // The first chunks hold an earlier lap: each stored packet must replace its chunk.
  const std::vector<uint8_t> earlier(960, 0x55);
  for (int c = 0; c < 4; ++c) StoreClientAudio(*w, earlier.data(), 960);
  ResetPlayRing(*w);
  Opus(32000);
  std::mt19937 rng(7);
  std::vector<uint8_t> noise(1275);
  for (auto& b : noise) b = rng() & 0xFF;
  const std::vector<uint8_t> invalid = {0xFF, 0xFF, 0xFF};  // code 3 with 63 frames: refused
  const std::vector<uint8_t> tooLong = {0x00};              // one 10 ms frame: more than a 5 ms chunk holds
  struct Case {
    std::vector<uint8_t> packet;
    bool silence;  // refused by the decoder: exactly one chunk of silence
  } cases[] = {{invalid, true}, {noise, false}, {tooLong, true}, {{}, false}};
  for (const Case& c : cases) StoreClientAudio(*w, c.packet.data(), static_cast<int>(c.packet.size()));
  for (int c = 0; c < 4; ++c) {
    std::vector<uint8_t> chunk;
    for (int p = 0; p < 5; ++p) {
      auto b = Period(c * 5 + p);
      chunk.insert(chunk.end(), b.begin(), b.end());
    }
    if (cases[c].silence) {
      EXPECT_EQ(chunk, std::vector<uint8_t>(960, 0)) << "chunk " << c + 1;
    }
    const auto prefill = std::count(chunk.begin(), chunk.end(), 0x55);
    EXPECT_LT(prefill, 40) << "chunk " << c + 1 << " still holds the earlier lap";
  }
  EXPECT_EQ(w->playWrite.load(), 4);
  for (int i = 0; i < 1000; ++i) {
    std::vector<uint8_t> p(rng() % 1300);
    for (auto& b : p) b = rng() & 0xFF;
    StoreClientAudio(*w, p.data(), static_cast<int>(p.size()));
  }
}

TEST_F(Audio, OpusRoundTripOfAToneKeepsItsShape) {
  Ready(480, 0);
  Opus(64000);
  const int chunks = 100, frames = 480;
  std::vector<int16_t> sent(chunks * frames * 2);
  for (size_t i = 0; i < sent.size() / 2; ++i)
    sent[2 * i] = sent[2 * i + 1] = static_cast<int16_t>(12000 * std::sin(2 * M_PI * 1000.0 * i / 48000));
  std::vector<int16_t> got;
  uint8_t packet[4000];
  for (int c = 0; c < chunks; ++c) {
    int n = opus_encode(encoder, &sent[c * frames * 2], frames, packet, sizeof packet);
    ASSERT_GT(n, 0);
    int at = w->playWrite.load();
    StoreClientAudio(*w, packet, n);
    for (int p = 0; p < 10; ++p) {
      auto b = Period(at * 10 + p);
      const auto* s = reinterpret_cast<const int16_t*>(b.data());
      got.insert(got.end(), s, s + 96);
    }
  }
  // Best alignment (the codec delays by a few milliseconds), then the ratio of the
  // tone to what differs, over the second half.
  const size_t from = got.size() / 2, len = got.size() / 4;
  double best = -1;
  for (int d = 0; d < 800; d += 2) {
    double sig = 0, err = 0;
    for (size_t i = from; i < from + len; ++i) {
      double a = sent[i - d], b = got[i];
      sig += a * a;
      err += (a - b) * (a - b);
    }
    best = std::max(best, 10 * std::log10(sig / std::max(err, 1.0)));
  }
  EXPECT_GT(best, 20.0);
}

TEST(AudioMono, WidenedFromTheLastSampleBackward) {
  int16_t buf[6] = {1, 2, 3, 0, 0, 0};
  audio::WidenMono(buf, 3);
  const int16_t want[6] = {1, 1, 2, 2, 3, 3};
  EXPECT_EQ(0, memcmp(buf, want, sizeof buf));
}

TEST_F(Audio, CaptureSendsTheTestSignalAsSoFrames) {
  w->setup->setText(setuppos::AudioIn, setuppos::AudioInWidth, "paxrx");
  w->setup->setText(setuppos::InChannels, setuppos::InChannelsWidth, "1");
  w->setup->set(setuppos::EnableRead, '1');
  w->chunkSize = 240;
  Client();
  ASSERT_TRUE(StartThread(ThreadId::Leggi, *w));
  // Ten frames of 10 + 960 bytes: "SO", the length, 240 stereo frames of the tone.
  std::vector<uint8_t> in;
  ASSERT_TRUE(WaitFor([&] {
    uint8_t b[4096];
    ssize_t r = recv(fds[1], b, sizeof b, MSG_DONTWAIT);
    if (r > 0) in.insert(in.end(), b, b + r);
    return in.size() >= 10 * 970;
  })) << LogText();
  for (int f = 0; f < 10; ++f) {
    const uint8_t* p = &in[f * 970];
    ASSERT_EQ(p[0], 0x82);
    ASSERT_EQ(p[4], 'S');
    ASSERT_EQ(p[5], 'O');
    ASSERT_EQ((p[6] << 24) | (p[7] << 16) | (p[8] << 8) | p[9], 960);
    const auto* s = reinterpret_cast<const int16_t*>(p + 10);
    int peak = 0;
    for (int k = 0; k < 240; ++k) {
      ASSERT_EQ(s[2 * k], s[2 * k + 1]);  // mono widened
      peak = std::max(peak, std::abs(static_cast<int>(s[2 * k])));
    }
    EXPECT_GT(peak, 15000);  // a 1 kHz tone at half scale: 240 frames hold five periods
  }
  w->setup->set(setuppos::EnableRead, '0');
  ASSERT_TRUE(WaitFor([] { return !ThreadRunning(ThreadId::Leggi); }));
  EXPECT_TRUE(platform::Captured(LogKind::Info, "capture audio interface paxrx opened"));
  EXPECT_EQ(ExistError(*w, 9), 0);
}

// A factory reset changes the chunk size while capture runs (240, then the setup's
// default): the running capture keeps the size its buffers were made for.
TEST_F(Audio, CaptureKeepsItsChunkSizeWhenTheSettingChanges) {
  w->setup->setText(setuppos::AudioIn, setuppos::AudioInWidth, "paxrx");
  w->setup->set(setuppos::EnableRead, '1');
  w->chunkSize = 240;
  Client();
  ASSERT_TRUE(StartThread(ThreadId::Leggi, *w));
  std::vector<uint8_t> in;
  auto frames = [&](size_t want) {
    return WaitFor([&] {
      uint8_t b[4096];
      ssize_t r = recv(fds[1], b, sizeof b, MSG_DONTWAIT);
      if (r > 0) in.insert(in.end(), b, b + r);
      return in.size() >= want * 970;
    });
  };
  ASSERT_TRUE(frames(2)) << LogText();
  w->chunkSize = 480;
  ASSERT_TRUE(frames(12)) << LogText();
  for (size_t at = 0; at + 10 <= in.size(); at += 970) {
    const uint8_t* p = &in[at];
    ASSERT_EQ(p[4], 'S');
    ASSERT_EQ((p[6] << 24) | (p[7] << 16) | (p[8] << 8) | p[9], 960) << "frame at " << at;
  }
  w->setup->set(setuppos::EnableRead, '0');
  ASSERT_TRUE(WaitFor([] { return !ThreadRunning(ThreadId::Leggi); }));
}

// An interface unplugged between its preparation and its start: the playback path
// ends with its error, the controller runs on.
TEST_F(Audio, PlaybackDeviceThatWillNotStartEndsOnlyThePlayback) {
  w->setup->setText(setuppos::AudioOut, setuppos::AudioOutWidth, "paxtx");
  w->setup->set(setuppos::EnableWrite, '1');
  w->chunkSize = 240;
  w->chunkCount = 2;
  w->audioBuffers = 20;
  w->wsActive = 1;
  ASSERT_TRUE(StartThread(ThreadId::Scrivi, *w));
  ASSERT_TRUE(WaitFor([&] { return platform::Captured(LogKind::Info, "th_scrivi output audio interface prepared"); }))
      << LogText();
  root.write("/sim/sound.ctl", "vanish\n");
  platform::SleepMs(50);  // the device reads its control file at most every 20 ms
  ResetPlayRing(*w);
  std::vector<uint8_t> chunk(960, 0x10);
  for (int c = 0; c < 3; ++c) StoreClientAudio(*w, chunk.data(), 960);
  ASSERT_TRUE(WaitFor([] { return !ThreadRunning(ThreadId::Scrivi); })) << LogText();
  root.write("/sim/sound.ctl", "normal\n");
  EXPECT_TRUE(platform::Captured(LogKind::Error, "th_scrivi start handler not successful")) << LogText();
  EXPECT_EQ(w->running.load(), 1);
  EXPECT_EQ(ExistError(*w, 10), 1);
  EXPECT_EQ(w->setup->at(setuppos::EnableWrite), '0');
  EXPECT_EQ(w->audioOutReady.load(), 0);
}

// Every chunk the client sends is played once and whole: the device's first fill is
// not played again by the callback, and the silence played while the next
// transmission pre-buffers does not overwrite its first chunk.
TEST_F(Audio, EveryChunkIsPlayedOnceAndWhole) {
  w->setup->setText(setuppos::AudioOut, setuppos::AudioOutWidth, "paxtx");
  w->setup->set(setuppos::EnableWrite, '1');
  w->chunkSize = 240;
  w->chunkCount = 10;
  w->audioBuffers = 20;
  w->wsActive = 1;
  ASSERT_TRUE(StartThread(ThreadId::Scrivi, *w));
  ASSERT_TRUE(WaitFor([&] { return w->audioOutReady.load() == 1; })) << LogText();
  auto store = [&](int first, int chunks) {
    std::vector<int16_t> chunk(480);
    for (int c = 0; c < chunks; ++c) {
      std::fill(chunk.begin(), chunk.end(), static_cast<int16_t>(first + c));
      StoreClientAudio(*w, reinterpret_cast<uint8_t*>(chunk.data()), 960);
    }
  };
  const std::string file = root.path("/sim/playback.raw");
  auto played = [&] {
    std::error_code ec;
    auto n = std::filesystem::file_size(file, ec);
    return ec ? 0 : n;
  };
  ResetPlayRing(*w);
  store(1000, 30);
  ASSERT_TRUE(WaitFor([&] { return w->playRead.load() == 30 * 5; })) << LogText();
  // The transmission pauses and the next one begins: pre-buffering while the device
  // keeps taking (silent) periods.
  ResetPlayRing(*w);
  store(2000, 1);
  const auto before = played();
  ASSERT_TRUE(WaitFor([&] { return played() > before + 20 * 192; }));
  store(2001, 14);
  ASSERT_TRUE(WaitFor([&] { return w->playRead.load() == 15 * 5; })) << LogText();
  w->wsActive = 0;
  ASSERT_TRUE(WaitFor([&] { return platform::Captured(LogKind::Info, "output audio interface to be stopped"); }));
  w->setup->set(setuppos::EnableWrite, '0');
  ASSERT_TRUE(WaitFor([] { return !ThreadRunning(ThreadId::Scrivi); }));
  std::ifstream f(file, std::ios::binary);
  std::map<int, int> frames;
  for (int16_t v[2]; f.read(reinterpret_cast<char*>(v), 4);)
    if (v[0] != 0) ++frames[v[0]];
  for (int v : {1000, 1001, 1029, 2000, 2001, 2014}) EXPECT_EQ(frames[v], 240) << "chunk of value " << v;
  EXPECT_EQ(frames.size(), 45u);
}

// The device may take more than the client has sent (its buffer is larger than the
// pre-buffer, or the client stopped): the ring beyond the client's last chunk holds an
// earlier lap, which must never be played again.
TEST_F(Audio, PlaybackNeverRunsAheadOfTheClientIntoAnEarlierLap) {
  w->setup->setText(setuppos::AudioOut, setuppos::AudioOutWidth, "paxtx");
  w->setup->set(setuppos::EnableWrite, '1');
  w->chunkSize = 240;
  w->chunkCount = 10;    // 50 ms of pre-buffer
  w->audioBuffers = 20;  // an 80 ms device buffer
  w->wsActive = 1;
  ASSERT_TRUE(StartThread(ThreadId::Scrivi, *w));
  ASSERT_TRUE(WaitFor([&] { return w->audioOutReady.load() == 1; })) << LogText();
  auto store = [&](int16_t value, int chunks) {
    std::vector<int16_t> chunk(480, value);
    for (int c = 0; c < chunks; ++c) StoreClientAudio(*w, reinterpret_cast<uint8_t*>(chunk.data()), 960);
  };
  // An earlier client filled a whole lap of the ring.
  ResetPlayRing(*w);
  store(3333, 200);
  platform::SleepMs(100);
  // A new client: eleven chunks, then nothing more.
  ResetPlayRing(*w);
  store(1111, 11);
  platform::SleepMs(400);
  w->wsActive = 0;
  ASSERT_TRUE(WaitFor([&] { return platform::Captured(LogKind::Info, "output audio interface to be stopped"); }));
  w->setup->set(setuppos::EnableWrite, '0');
  ASSERT_TRUE(WaitFor([] { return !ThreadRunning(ThreadId::Scrivi); }));
  std::ifstream f(root.path("/sim/playback.raw"), std::ios::binary);
  std::vector<int16_t> played;
  for (int16_t v; f.read(reinterpret_cast<char*>(&v), 2);) played.push_back(v);
  size_t lastNew = 0, newFrames = 0, staleAfter = 0;
  for (size_t i = 0; i < played.size(); ++i)
    if (played[i] == 1111) lastNew = i, ++newFrames;
  for (size_t i = lastNew; i < played.size(); ++i)
    if (played[i] == 3333) ++staleAfter;
  EXPECT_EQ(newFrames, 11u * 480u);  // the new client's audio, all of it, once
  EXPECT_EQ(staleAfter, 0u) << "the earlier lap was played after the new client's audio";
}

TEST_F(Audio, ClientAudioReachesThePlaybackFile) {
  w->setup->setText(setuppos::AudioOut, setuppos::AudioOutWidth, "paxtx");
  w->setup->set(setuppos::EnableWrite, '1');
  w->chunkSize = 240;
  w->chunkCount = 40;  // 200 ms: the test's own pacing may lag on a loaded machine
  w->audioBuffers = 20;
  w->wsActive = 1;
  ASSERT_TRUE(StartThread(ThreadId::Scrivi, *w));
  ASSERT_TRUE(WaitFor([&] { return w->audioOutReady.load() == 1; })) << LogText();
  ResetPlayRing(*w);
  // 1.5 s of chunks at the real pace: a ramp pattern the file must hold in order.
  std::vector<int16_t> chunk(480);
  int highestRead = 0;
  bool wrapped = false;
  const int64_t t0 = platform::NowUs();
  for (int c = 0; c < 300; ++c) {
    for (int k = 0; k < 240; ++k) chunk[2 * k] = chunk[2 * k + 1] = static_cast<int16_t>(1000 + c);
    StoreClientAudio(*w, reinterpret_cast<uint8_t*>(chunk.data()), 960);
    const int64_t next = t0 + (c + 1) * 5000;  // the client's pace: one chunk per 5 ms
    if (next > platform::NowUs()) platform::SleepUs(next - platform::NowUs());
    int r = w->playRead.load();
    if (r < highestRead - 500) wrapped = true;
    highestRead = std::max(highestRead, r);
  }
  EXPECT_TRUE(wrapped) << "playRead never went from 999 back to 0";
  w->wsActive = 0;  // the client leaves: drained, closed, set up again
  ASSERT_TRUE(WaitFor([&] { return platform::Captured(LogKind::Info, "output audio interface to be stopped"); }));
  w->setup->set(setuppos::EnableWrite, '0');
  ASSERT_TRUE(WaitFor([] { return !ThreadRunning(ThreadId::Scrivi); }));
  std::ifstream f(root.path("/sim/playback.raw"), std::ios::binary);
  std::vector<int16_t> played;
  for (int16_t s; f.read(reinterpret_cast<char*>(&s), 2);) played.push_back(s);
  ASSERT_GT(played.size(), 48000u);
  // The chunks come out in order: every value seen first after its predecessor.
  int last = 0, distinct = 0;
  for (size_t i = 0; i < played.size(); i += 2) {
    int v = played[i];
    ASSERT_EQ(played[i], played[i + 1]);
    if (v >= 1000 && v != last) {
      EXPECT_GT(v, last) << "at frame " << i / 2;
      last = v;
      ++distinct;
    }
  }
  EXPECT_GT(distinct, 100);
  EXPECT_EQ(ExistError(*w, 10), 0);
}

// The simulated playback device keeps what a session played after it is closed (a
// user listens to it after the client left) and empties the file only when the next
// opening of the device starts to play.
TEST_F(Audio, SimulatedPlaybackFileIsKeptUntilTheNextSessionPlays) {
  const std::string file = root.path("/sim/playback.raw");
  auto session = [&](int16_t value, int frames, bool play) {
    snd_pcm_t* pcm = nullptr;
    ASSERT_EQ(platform::OpenPcm(&pcm, "paxtx", SND_PCM_STREAM_PLAYBACK, 0), 0);
    ASSERT_EQ(snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 2, 48000, 0, 100000), 0);
    if (play) {
      std::vector<int16_t> buf(size_t(frames) * 2, value);
      ASSERT_EQ(snd_pcm_writei(pcm, buf.data(), frames), frames);
      snd_pcm_drain(pcm);
    }
    snd_pcm_close(pcm);
  };
  auto played = [&] {
    std::ifstream f(file, std::ios::binary);
    std::map<int16_t, size_t> counts;
    for (int16_t v; f.read(reinterpret_cast<char*>(&v), 2);) ++counts[v];
    return counts;
  };
  session(1111, 2400, true);
  EXPECT_EQ(played(), (std::map<int16_t, size_t>{{1111, 4800}}));
  session(0, 0, false);  // opened and closed without playing: the last session stays
  EXPECT_EQ(played(), (std::map<int16_t, size_t>{{1111, 4800}}));
  session(2222, 960, true);
  EXPECT_EQ(played(), (std::map<int16_t, size_t>{{2222, 1920}}));
}

TEST_F(Audio, PlaybackOnADeviceThatStoppedIsLeftWithinASecond) {
  w->setup->setText(setuppos::AudioOut, setuppos::AudioOutWidth, "paxtx");
  w->setup->set(setuppos::EnableWrite, '1');
  w->chunkSize = 240;
  w->chunkCount = 4;
  w->audioBuffers = 20;
  w->wsActive = 1;
  ASSERT_TRUE(StartThread(ThreadId::Scrivi, *w));
  ASSERT_TRUE(WaitFor([&] { return w->audioOutReady.load() == 1; })) << LogText();
  ResetPlayRing(*w);
  std::vector<int16_t> chunk(480, 3000);
  const int64_t t0 = platform::NowUs();
  for (int c = 0; c < 60; ++c) {
    StoreClientAudio(*w, reinterpret_cast<uint8_t*>(chunk.data()), 960);
    const int64_t next = t0 + (c + 1) * 5000;
    if (next > platform::NowUs()) platform::SleepUs(next - platform::NowUs());
  }
  ASSERT_EQ(w->playStarted.load(), 1);
  ASSERT_TRUE(WaitFor([&] { return platform::Captured(LogKind::Info, "th_scrivi pcm callback started"); }));
  // The interface's clock stops with audio still queued; then the client leaves.
  root.write("/sim/sound.ctl", "silence\n");
  platform::SleepMs(100);
  w->wsActive = 0;
  // Freed while the device still does not play: the drain gave up by itself.
  const bool freed = WaitFor([&] { return platform::Captured(LogKind::Info, "playback buffer freed"); }, 15000);
  root.write("/sim/sound.ctl", "normal\n");  // a drain waiting for ever ends now: the fixture can stop
  EXPECT_TRUE(freed) << "the playback thread waited for a device that does not play";
  EXPECT_TRUE(platform::Captured(LogKind::Error, "cannot drain playback pcm handler"));
  w->setup->set(setuppos::EnableWrite, '0');
  ASSERT_TRUE(WaitFor([] { return !ThreadRunning(ThreadId::Scrivi); }));
  EXPECT_EQ(ExistError(*w, 10), 0);
}

// The simulated interface's faults, as the audio threads meet them: how fast a
// capture stream's clock runs under each control word (frames ready against the time
// since its start), and the overrun that "xrun" brings within 300 ms.
TEST_F(Audio, SimulatedInterfaceFaultsOnACaptureStream) {
  struct Case {
    const char* word;
    double minSpeed, maxSpeed;  // of the real rate; both 0: an overrun is expected
  } cases[] = {
      {"normal", 0.9, 1.05}, {"slow 0.5", 0.4, 0.6}, {"silence", 0, 0.02}, {"xrun", 0, 0},
  };
  for (const Case& c : cases) {
    root.write("/sim/sound.ctl", std::string(c.word) + "\n");
    snd_pcm_t* pcm = nullptr;
    ASSERT_EQ(platform::OpenPcm(&pcm, "paxrx", SND_PCM_STREAM_CAPTURE, 0), 0) << c.word;
    ASSERT_EQ(snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 2, 48000, 0, 2000000), 0);
    const int64_t t0 = platform::NowUs();
    ASSERT_EQ(snd_pcm_start(pcm), 0) << c.word;
    platform::SleepMs(300);
    const long avail = snd_pcm_avail_update(pcm);
    const double speed = avail / ((platform::NowUs() - t0) * 1e-6 * 48000);
    if (c.maxSpeed == 0) {
      EXPECT_EQ(avail, -EPIPE) << c.word;
    } else {
      EXPECT_GE(speed, c.minSpeed) << c.word << ": " << avail << " frames";
      EXPECT_LE(speed, c.maxSpeed) << c.word << ": " << avail << " frames";
    }
    snd_pcm_close(pcm);
  }

  // Unplugged: a running stream fails and cannot be prepared again, the device cannot
  // be opened; plugged back, it opens and delivers.
  root.write("/sim/sound.ctl", "normal\n");
  snd_pcm_t* pcm = nullptr;
  ASSERT_EQ(platform::OpenPcm(&pcm, "paxrx", SND_PCM_STREAM_CAPTURE, 0), 0);
  ASSERT_EQ(snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 2, 48000, 0, 1000000), 0);
  ASSERT_EQ(snd_pcm_start(pcm), 0);
  root.write("/sim/sound.ctl", "vanish\n");
  platform::SleepMs(50);
  int16_t buf[2 * 48];
  EXPECT_LT(snd_pcm_readi(pcm, buf, 48), 0);
  EXPECT_EQ(snd_pcm_prepare(pcm), -ENODEV);
  snd_pcm_close(pcm);
  snd_pcm_t* again = nullptr;
  EXPECT_EQ(platform::OpenPcm(&again, "paxrx", SND_PCM_STREAM_CAPTURE, 0), -ENODEV);
  root.write("/sim/sound.ctl", "normal\n");
  ASSERT_EQ(platform::OpenPcm(&again, "paxrx", SND_PCM_STREAM_CAPTURE, 0), 0);
  ASSERT_EQ(snd_pcm_set_params(again, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 2, 48000, 0, 1000000), 0);
  EXPECT_EQ(snd_pcm_readi(again, buf, 48), 48);
  snd_pcm_close(again);
}

TEST_F(Audio, DevicesThatNeverOpenRaiseTheirErrors) {
  w->setup->setText(setuppos::AudioIn, setuppos::AudioInWidth, "nosuchpcm");
  w->setup->setText(setuppos::AudioOut, setuppos::AudioOutWidth, "nosuchpcm");
  w->setup->set(setuppos::EnableRead, '1');
  w->setup->set(setuppos::EnableWrite, '1');
  ASSERT_TRUE(StartThread(ThreadId::Leggi, *w));
  ASSERT_TRUE(StartThread(ThreadId::Scrivi, *w));
  ASSERT_TRUE(WaitFor([] { return !ThreadRunning(ThreadId::Leggi) && !ThreadRunning(ThreadId::Scrivi); }));
  EXPECT_TRUE(platform::Captured(LogKind::Error, "cannot open capture audio device 'nosuchpcm'"));
  EXPECT_TRUE(platform::Captured(LogKind::Error, "after 100/10\""));
  EXPECT_TRUE(platform::Captured(LogKind::Error, "th_scrivi cannot open output audio device nosuchpcm"));
  EXPECT_EQ(ExistError(*w, 9), 1);
  EXPECT_EQ(ExistError(*w, 10), 1);
  EXPECT_EQ(w->setup->at(setuppos::EnableRead), '0');
  EXPECT_EQ(w->setup->at(setuppos::EnableWrite), '0');
  EXPECT_EQ(w->remoteFailed.load(), 1);
}

}  // namespace
