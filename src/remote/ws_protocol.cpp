#include "remote/ws_protocol.h"

#include <glib.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstring>

#include "platform/log.h"

using namespace platform;

namespace remote {

namespace {
const char* const kBeginnings[HandshakeReader::kRequired] = {
    "GET ",
    "Host: ",
    "Sec-WebSocket-Version: ",
    "Sec-WebSocket-Protocol: ",
    "Sec-WebSocket-Key: ",
    "Connection: keep-alive, Upgrade",
    "Upgrade: websocket",
};
constexpr int kKeyIndex = 4;
constexpr char kGuid[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
}  // namespace

std::string AcceptValue(const std::string& key) {
  std::string in = key + kGuid;
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int mdLen = 0;
  if (!EVP_Digest(in.data(), in.size(), md, &mdLen, EVP_sha1(), nullptr) || mdLen != 20) return {};
  gchar* b64 = g_base64_encode(md, mdLen);  // from the digest's length, never strlen
  std::string out = b64 ? b64 : "";
  g_free(b64);
  return out;
}

HandshakeReader::State HandshakeReader::Feed(const char* data, size_t n, size_t* used) {
  size_t i = 0;
  while (i < n && state_ == State::More) {
    char c = data[i++];
    if (++total_ > kRequestMax) {
      state_ = State::Failed;
      failure_ = "request too long";
      break;
    }
    if (c != '\n') {
      if (line_.size() < kLineMax) {
        line_ += c;
      } else {
        overlong_ = true;
      }
      continue;
    }
    line_ += c;
    if (overlong_) {
      // A line longer than the read size is never one of the headers looked for.
      LogInfo("Received line longer than %zu bytes, ignored", kLineMax);
    } else {
      Line(line_);
    }
    line_.clear();
    overlong_ = false;
  }
  if (used) *used = i;
  return state_;
}

void HandshakeReader::Line(const std::string& line) {
  LogInfo("Received %d bytes %s", static_cast<int>(line.size()), line.c_str());
  if (line.size() <= 2) {
    // The empty line ends the request: all seven headers must have come before it.
    if (seen_ != (1u << kRequired) - 1) {
      state_ = State::Failed;
      failure_ = "request without every required header";
      return;
    }
    ++progress_;
    LogInfo("status advanced %d", progress_);
    state_ = State::Done;
    return;
  }
  for (int k = 0; k < kRequired; ++k) {
    size_t len = strlen(kBeginnings[k]);
    if (line.compare(0, len, kBeginnings[k]) != 0) continue;
    if (seen_ & (1u << k)) break;  // a repeated header does not count twice
    seen_ |= 1u << k;
    ++progress_;
    LogInfo("Caught %s go to status %d/%d\n", kBeginnings[k], progress_, kRequired);
    if (k == kKeyIndex) {
      key_ = line.substr(len);
      for (int t = 0; t < 2 && !key_.empty() && (key_.back() == '\r' || key_.back() == '\n'); ++t)
        key_.pop_back();
      LogInfo("Caught key %s", key_.c_str());
    }
    break;
  }
}

FrameParse ParseClientFrame(const uint8_t* buf, size_t have, ClientFrame& f, size_t* need) {
  f = ClientFrame{};
  size_t head = 4;
  if (have < 4) {
    if (need) *need = 4;
    return FrameParse::More;
  }
  f.op = buf[0];
  f.lenCode = buf[1];
  f.text = (buf[0] & 1) != 0;
  long rest;
  if (f.lenCode <= 125) {
    f.form = 0;
    rest = f.text ? f.lenCode + 2 : static_cast<long>(f.lenCode) - 2;
    f.payloadAt = f.text ? 6 : 2;
    f.payloadLen = f.lenCode;
  } else if (f.lenCode == 126) {
    f.form = 1;
    rest = (buf[2] << 8) | buf[3];
    f.payloadAt = 4;
    f.payloadLen = static_cast<size_t>(rest);
  } else {
    f.form = 2;
    head = 6;
    if (have < 6) {
      if (need) *need = 6;
      return FrameParse::More;
    }
    uint32_t l = (uint32_t{buf[2]} << 24) | (uint32_t{buf[3]} << 16) | (uint32_t{buf[4]} << 8) | buf[5];
    if (l > kReceiveBuffer * 2) {
      if (need) *need = 0;
      return FrameParse::TooLong;
    }
    rest = static_cast<long>(l);  // two length bytes already read, then L - 2 more
    f.payloadAt = 6;
    f.payloadLen = l >= 2 ? l - 2 : 0;
  }
  // A binary frame shorter than its code: the four bytes read already belong to the
  // next frame, so the stream cannot be followed any further.
  if (rest < static_cast<long>(head) - 4) return FrameParse::Malformed;
  f.rest = static_cast<size_t>(rest);
  f.total = 4 + f.rest;
  if (f.total > kReceiveBuffer) {
    if (need) *need = 0;
    return FrameParse::TooLong;
  }
  if (f.payloadAt + f.payloadLen > f.total) f.payloadLen = f.total > f.payloadAt ? f.total - f.payloadAt : 0;
  if (f.text) f.lengthOk = static_cast<long>(f.rest) - 2 == (f.lenCode & 0x7F);
  if (have < f.total) {
    if (need) *need = f.total;
    return FrameParse::More;
  }
  return FrameParse::Frame;
}

void UnmaskText(uint8_t* payload, size_t n, const uint8_t key[4]) {
  for (size_t i = 0; i < n; ++i) payload[i] ^= key[i % 4];
}

bool PhraseEquals(const std::string& expected, const uint8_t* got, size_t n) {
  // Both sides padded to one fixed size, so the time does not tell how much matched.
  constexpr size_t kPad = 128;
  unsigned char a[kPad] = {}, b[kPad] = {};
  size_t ea = expected.size() < kPad ? expected.size() : kPad;
  size_t eb = n < kPad ? n : kPad;
  memcpy(a, expected.data(), ea);
  if (eb) memcpy(b, got, eb);
  int differ = CRYPTO_memcmp(a, b, kPad);
  return differ == 0 && expected.size() == n && !expected.empty() && n < kPad;
}

}  // namespace remote
