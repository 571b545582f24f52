// paxion-remote: a remote client of the amplifier. It connects with the amplifier's
// WebSocket dialect, gives the access phrase, sends the keyword commands and CAT
// text of its command line and prints the amplifier status as it arrives.
//
//   paxion-remote [--host H] [--port N] [--phrase P] [--seconds S] [--all]
//                 [-k KEYWORD]... [-c CATTEXT]... [-x EXTIO]...
//                 [--tone HZ] [--chunk-ms MS] [--record FILE.wav] [--opus]
//
// -k TARQBANK   keyword command ("ST" message), e.g. TARQBANK, TARQFD25, TARQFT01
// -c "FA;"      CAT text for the transceiver ("CA" message)
// -x TEXT       raw EXT IO command ("SC" message)
// --seconds S   stays connected S seconds (default 5; 0 = until interrupted)
// --all         prints every status frame, not only changes
// --tone HZ     sends a tone as microphone audio ("SO"), one chunk of stereo frames at
//               48 kHz every chunk time (the amplifier plays it while the transceiver
//               transmits)
// --chunk-ms MS the amplifier's "ChunkTime": milliseconds of audio per chunk, MS x 48
//               frames (default: the setup's default, 10 ms = 480 frames). A chunk of
//               another size than the amplifier's plays with gaps or is cut.
// --record F    writes the receiver audio that arrives to F (WAV, 48 kHz stereo)
// --opus        the amplifier compresses audio (AudioCompress above 0): the tone is
//               sent as Opus packets and the received packets are decoded
// At the end it counts what came and went: status, spectrum and audio frames.
#include <arpa/inet.h>
#include <glib.h>
#include <netdb.h>
#include <openssl/evp.h>
#include <opus.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "core/setup.h"

namespace {

volatile sig_atomic_t stopFlag = 0;
void OnSignal(int) { stopFlag = 1; }

struct Options {
  std::string host = "127.0.0.1";
  std::string port = "6666";
  std::string phrase = "quenderolima";
  int seconds = 5;
  bool all = false;
  std::vector<std::string> keywords, cat, extio;
  double toneHz = 0;
  std::string record;
  bool opus = false;
  int chunkFrames = static_cast<int>(kDefaultChunkTimeMs * 48);
};

constexpr int kRate = 48000;
// Longest chunk an "SO" frame's 16-bit length carries as raw stereo samples.
constexpr int kMaxChunkFrames = (0xFFFF - 6) / 4;

// The received audio as a 16-bit stereo WAV file; the sizes are written at the end.
class WavFile {
 public:
  bool Open(const std::string& path) {
    f_ = fopen(path.c_str(), "wb");
    if (!f_) return false;
    unsigned char h[44] = {};
    fwrite(h, 1, sizeof h, f_);
    return true;
  }
  void Add(const int16_t* samples, size_t n) {
    if (f_) bytes_ += fwrite(samples, 2, n, f_) * 2;
  }
  double Seconds() const { return bytes_ / 4.0 / kRate; }
  ~WavFile() {
    if (!f_) return;
    auto le = [](unsigned char* p, uint32_t v, int n) {
      for (int i = 0; i < n; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
    };
    unsigned char h[44];
    memcpy(h, "RIFF", 4);
    le(h + 4, static_cast<uint32_t>(36 + bytes_), 4);
    memcpy(h + 8, "WAVEfmt ", 8);
    le(h + 16, 16, 4);
    le(h + 20, 1, 2);  // PCM
    le(h + 22, 2, 2);
    le(h + 24, kRate, 4);
    le(h + 28, kRate * 4, 4);
    le(h + 32, 4, 2);
    le(h + 34, 16, 2);
    memcpy(h + 36, "data", 4);
    le(h + 40, static_cast<uint32_t>(bytes_), 4);
    fseek(f_, 0, SEEK_SET);
    fwrite(h, 1, sizeof h, f_);
    fclose(f_);
  }

 private:
  FILE* f_ = nullptr;
  size_t bytes_ = 0;
};

int Usage() {
  fprintf(stderr,
          "usage: paxion-remote [--host H] [--port N] [--phrase P] [--seconds S] [--all]\n"
          "                     [-k KEYWORD]... [-c CATTEXT]... [-x EXTIO]...\n"
          "                     [--tone HZ] [--chunk-ms MS] [--record FILE.wav] [--opus]\n");
  return 2;
}

bool SendAll(int fd, const std::string& s) {
  size_t done = 0;
  while (done < s.size()) {
    ssize_t r = send(fd, s.data() + done, s.size() - done, MSG_NOSIGNAL);
    if (r <= 0) return false;
    done += static_cast<size_t>(r);
  }
  return true;
}

bool ReadN(int fd, unsigned char* into, size_t n, int timeoutMs) {
  size_t got = 0;
  while (got < n) {
    pollfd p{fd, POLLIN, 0};
    int pr = poll(&p, 1, timeoutMs);
    if (pr <= 0) return false;
    ssize_t r = recv(fd, into + got, n - got, 0);
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

std::string Expected(const std::string& key) {
  const std::string in = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(in.data(), in.size(), md, &n, EVP_sha1(), nullptr);
  gchar* b = g_base64_encode(md, n);
  std::string s = b;
  g_free(b);
  return s;
}

// The client's messages: text frames carry a 4-byte key (no mask bit in the length
// byte); binary frames carry none.
std::string Text(const std::string& text) {
  std::random_device rd;
  unsigned char key[4];
  for (auto& k : key) k = static_cast<unsigned char>(rd());
  std::string f = "\x81";
  f += static_cast<char>(text.size());
  f.append(reinterpret_cast<char*>(key), 4);
  for (size_t i = 0; i < text.size(); ++i) f += static_cast<char>(text[i] ^ key[i % 4]);
  return f;
}
std::string Binary(const char* code, const std::string& data) {
  std::string f = "\x82";
  f += static_cast<char>(2 + data.size());
  return f + code + data;
}
// Audio: the 16-bit length form, "SO", the packet's length in four bytes, the packet.
std::string AudioFrame(const unsigned char* packet, size_t n) {
  const size_t len = 2 + 4 + n;
  std::string f = "\x82\x7e";
  f += static_cast<char>(len >> 8);
  f += static_cast<char>(len & 0xFF);
  f += "SO";
  for (int s = 24; s >= 0; s -= 8) f += static_cast<char>((n >> s) & 0xFF);
  f.append(reinterpret_cast<const char*>(packet), n);
  return f;
}

std::string Field(const std::string& s, size_t at, size_t n) {
  std::string f = s.substr(at, n);
  size_t b = f.find_first_not_of(' ');
  return b == std::string::npos ? "" : f.substr(b);
}

// The amplifier's 58-character status text.
std::string DecodeStatus(const std::string& s) {
  if (s.size() < 58) return "short status (" + std::to_string(s.size()) + " bytes)";
  const char* iface = s[4] == '1' ? "maker" : s[4] == '2' ? "FT-817" : "generic";
  const char* tuner = s[8] == 'N' ? "none" : s[8] == 'B' ? "bypass" : "on";
  unsigned char e = static_cast<unsigned char>(s[42]);
  std::string err = (e == '0' || e == 0) ? "none" : std::to_string(e - 1);
  char line[512];
  snprintf(line, sizeof line,
           "band %-4s fwd %s W  in %s W  SWR %s  temp %s C  %s V %s A  bank %s  ant %c  att %c  "
           "amp %s  tuner %s%s  error %s  [%s, %s]",
           Field(s, 0, 4).c_str(), Field(s, 16, 6).c_str(), Field(s, 22, 6).c_str(), Field(s, 10, 6).c_str(),
           Field(s, 28, 4).c_str(), Field(s, 32, 4).c_str(), Field(s, 36, 4).c_str(), Field(s, 40, 2).c_str(),
           s[6] + 1, s[5], s[7] == '1' ? "bypassed" : "on", tuner, s[9] == '1' ? " (tuning)" : "", err.c_str(),
           iface, Field(s, 43, 14).c_str());
  return line;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&](std::string& into) {
      if (i + 1 >= argc) return false;
      into = argv[++i];
      return true;
    };
    std::string v;
    if (a == "--host" && next(o.host)) continue;
    if (a == "--port" && next(o.port)) continue;
    if (a == "--phrase" && next(o.phrase)) continue;
    if (a == "--seconds" && next(v)) {
      o.seconds = atoi(v.c_str());
      continue;
    }
    if (a == "--all") {
      o.all = true;
      continue;
    }
    if (a == "-k" && next(v)) {
      o.keywords.push_back(v);
      continue;
    }
    if (a == "-c" && next(v)) {
      o.cat.push_back(v);
      continue;
    }
    if (a == "-x" && next(v)) {
      o.extio.push_back(v);
      continue;
    }
    if (a == "--tone" && next(v)) {
      o.toneHz = atof(v.c_str());
      if (!(o.toneHz > 0 && o.toneHz < kRate / 2)) return Usage();
      continue;
    }
    if (a == "--chunk-ms" && next(v)) {
      const double ms = atof(v.c_str());
      o.chunkFrames = static_cast<int>(ms * 240 / 5);
      if (!(ms > 0) || o.chunkFrames < 1 || o.chunkFrames > kMaxChunkFrames) return Usage();
      continue;
    }
    if (a == "--record" && next(o.record)) continue;
    if (a == "--opus") {
      o.opus = true;
      continue;
    }
    return Usage();
  }
  for (auto* list : {&o.keywords, &o.cat, &o.extio})
    for (auto& s : *list)
      if (s.size() > 123) {
        fprintf(stderr, "message too long (123 bytes at most): %s\n", s.c_str());
        return 2;
      }
  if (o.phrase.size() > 125) return Usage();
  // Opus takes frames of 2.5, 5, 10, 20, 40 or 60 ms only.
  if (o.opus && o.toneHz > 0 && !(o.chunkFrames == 120 || o.chunkFrames == 240 || o.chunkFrames == 480 ||
                                   o.chunkFrames == 960 || o.chunkFrames == 1920 || o.chunkFrames == 2880)) {
    fprintf(stderr, "--opus: the chunk time must be 2.5, 5, 10, 20, 40 or 60 ms\n");
    return 2;
  }
  signal(SIGINT, OnSignal);
  signal(SIGTERM, OnSignal);

  addrinfo hints{}, *res = nullptr;
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  if (int e = getaddrinfo(o.host.c_str(), o.port.c_str(), &hints, &res); e != 0) {
    fprintf(stderr, "%s: %s\n", o.host.c_str(), gai_strerror(e));
    return 1;
  }
  int fd = socket(res->ai_family, res->ai_socktype, 0);
  if (fd < 0 || connect(fd, res->ai_addr, res->ai_addrlen) != 0) {
    perror("connect");
    freeaddrinfo(res);
    return 1;
  }
  freeaddrinfo(res);

  // Opening handshake with the headers the amplifier requires.
  std::random_device rd;
  unsigned char nonce[16];
  for (auto& b : nonce) b = static_cast<unsigned char>(rd());
  gchar* k = g_base64_encode(nonce, sizeof nonce);
  const std::string key = k;
  g_free(k);
  const std::string request = "GET /chat HTTP/1.1\r\nHost: " + o.host + ":" + o.port +
                              "\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Protocol: chat\r\n"
                              "Sec-WebSocket-Key: " + key +
                              "\r\nConnection: keep-alive, Upgrade\r\nUpgrade: websocket\r\n\r\n";
  if (!SendAll(fd, request)) return perror("send"), 1;
  std::string answer;
  unsigned char c;
  while (answer.find("\r\n\r\n") == std::string::npos && answer.size() < 4096) {
    if (!ReadN(fd, &c, 1, 15000)) {
      fprintf(stderr, "no answer to the handshake\n");
      return 1;
    }
    answer += static_cast<char>(c);
  }
  if (answer.compare(0, 12, "HTTP/1.1 101") != 0 ||
      answer.find("Sec-WebSocket-Accept: " + Expected(key) + "\r\n") == std::string::npos) {
    fprintf(stderr, "handshake refused:\n%s", answer.c_str());
    return 1;
  }
  printf("connected to %s:%s\n", o.host.c_str(), o.port.c_str());

  std::string out = Text(o.phrase);
  for (auto& s : o.keywords) out += Binary("ST", s);
  for (auto& s : o.cat) out += Binary("CA", s);
  for (auto& s : o.extio) out += Binary("SC", s);
  if (!SendAll(fd, out)) return perror("send"), 1;
  for (auto& s : o.keywords) printf("sent keyword %s\n", s.c_str());
  for (auto& s : o.cat) printf("sent CAT %s\n", s.c_str());
  for (auto& s : o.extio) printf("sent EXT IO %s\n", s.c_str());
  fflush(stdout);

  // Audio both ways: an encoder for the tone, a decoder for what arrives.
  int opusErr = 0;
  OpusEncoder* enc = o.opus && o.toneHz > 0 ? opus_encoder_create(kRate, 2, OPUS_APPLICATION_AUDIO, &opusErr) : nullptr;
  OpusDecoder* dec = o.opus ? opus_decoder_create(kRate, 2, &opusErr) : nullptr;
  if (o.opus && ((o.toneHz > 0 && !enc) || !dec)) {
    fprintf(stderr, "opus: %s\n", opus_strerror(opusErr));
    return 1;
  }
  WavFile wav;
  if (!o.record.empty() && !wav.Open(o.record)) return perror(o.record.c_str()), 1;
  long statusFrames = 0, spectrumFrames = 0, audioIn = 0, audioOut = 0, badAudio = 0;
  uint64_t toneFrame = 0;

  using Clock = std::chrono::steady_clock;
  const auto end = Clock::now() + std::chrono::seconds(o.seconds);
  auto nextChunk = Clock::now();
  std::string last;
  long frames = 0;
  auto lastPrint = Clock::now() - std::chrono::seconds(2);
  while (!stopFlag && (o.seconds == 0 || Clock::now() < end)) {
    if (o.toneHz > 0) {
      // The chunks that are due, at most 40 (200 ms) at once after a stall.
      std::string burst;
      for (int n = 0; n < 40 && Clock::now() >= nextChunk; ++n) {
        std::vector<int16_t> pcm(static_cast<size_t>(o.chunkFrames) * 2);
        for (int i = 0; i < o.chunkFrames; ++i, ++toneFrame)
          pcm[2 * i] = pcm[2 * i + 1] =
              static_cast<int16_t>(16000 * std::sin(2 * M_PI * o.toneHz * static_cast<double>(toneFrame) / kRate));
        if (enc) {
          unsigned char packet[1500];
          int len = opus_encode(enc, pcm.data(), o.chunkFrames, packet, sizeof packet);
          if (len > 0) burst += AudioFrame(packet, static_cast<size_t>(len));
        } else {
          burst += AudioFrame(reinterpret_cast<const unsigned char*>(pcm.data()), pcm.size() * 2);
        }
        ++audioOut;
        nextChunk += std::chrono::microseconds(1000000LL * o.chunkFrames / kRate);
      }
      if (Clock::now() >= nextChunk) nextChunk = Clock::now();  // give up what a long stall missed
      if (!burst.empty() && !SendAll(fd, burst)) {
        printf("connection closed by the amplifier\n");
        break;
      }
    }
    unsigned char h[4];
    pollfd p{fd, POLLIN, 0};
    int wait = 200;
    if (o.toneHz > 0) {
      auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(nextChunk - Clock::now()).count();
      wait = static_cast<int>(std::clamp<long long>(ms, 0, 200));
    }
    if (poll(&p, 1, wait) <= 0) continue;
    if (!ReadN(fd, h, 2, 5000)) {
      printf("connection closed by the amplifier\n");
      return frames ? 0 : 1;
    }
    if (h[1] & 0x80) {
      fprintf(stderr, "masked frame from the server\n");
      return 1;
    }
    size_t len = h[1];
    if (len == 126) {
      if (!ReadN(fd, h + 2, 2, 5000)) break;
      len = (h[2] << 8) | h[3];
    } else if (len == 127) {
      fprintf(stderr, "64-bit frame length not expected\n");
      return 1;
    }
    std::string pl(len, '\0');
    if (len && !ReadN(fd, reinterpret_cast<unsigned char*>(pl.data()), len, 5000)) break;
    ++frames;
    const std::string code = pl.substr(0, 2), data = len > 2 ? pl.substr(2) : "";
    if (code == "ST") {
      ++statusFrames;
      const bool changed = data != last;
      if (o.all || (changed && Clock::now() - lastPrint >= std::chrono::milliseconds(250))) {
        printf("status  %s\n", DecodeStatus(data).c_str());
        last = data;
        lastPrint = Clock::now();
      }
    } else if (code == "CA") {
      printf("CAT     %s\n", data.c_str());
    } else if (code == "PA") {
      printf("params  %zu bytes\n", data.size());
    } else if (code == "SP" && data.size() >= 8) {
      uint32_t total = (uint8_t(data[0]) << 24) | (uint8_t(data[1]) << 16) | (uint8_t(data[2]) << 8) | uint8_t(data[3]);
      uint32_t off = (uint8_t(data[4]) << 24) | (uint8_t(data[5]) << 16) | (uint8_t(data[6]) << 8) | uint8_t(data[7]);
      ++spectrumFrames;
      if (o.all) printf("spectrum %u of %u\n", off, total);
    } else if (code == "SO") {
      ++audioIn;
      const size_t n = data.size() > 4 ? data.size() - 4 : 0;
      const auto* packet = reinterpret_cast<const unsigned char*>(data.data()) + 4;
      if (o.all) printf("audio   %zu bytes\n", n);
      if (dec) {
        int16_t pcm[5760 * 2];
        int got = opus_decode(dec, packet, static_cast<opus_int32>(n), pcm, 5760, 0);
        if (got > 0)
          wav.Add(pcm, static_cast<size_t>(got) * 2);
        else
          ++badAudio;
      } else if (n) {
        wav.Add(reinterpret_cast<const int16_t*>(packet), n / 2);
      }
    } else {
      printf("frame   %02x %zu bytes\n", h[0], len);
    }
    fflush(stdout);
  }
  close(fd);
  printf("%ld frames\n", frames);
  printf("received: %ld status, %ld spectrum, %ld audio", statusFrames, spectrumFrames, audioIn);
  if (!o.record.empty()) printf(" (%.2f s of sound in %s)", wav.Seconds(), o.record.c_str());
  if (badAudio) printf(", %ld audio packets not decoded", badAudio);
  printf("\n");
  if (o.toneHz > 0)
    printf("sent: %ld audio (%.2f s of a %.0f Hz tone)\n", audioOut, static_cast<double>(audioOut) * o.chunkFrames / kRate,
           o.toneHz);
  if (enc) opus_encoder_destroy(enc);
  if (dec) opus_decoder_destroy(dec);
  return 0;
}
