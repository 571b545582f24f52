#pragma once
// The remote dialect without any I/O: the opening handshake reader, the accept value,
// the client frame parser and the phrase check. The Wsocket thread feeds them bytes.
#include <cstddef>
#include <cstdint>
#include <string>

namespace remote {

// Accept value: Base64 of the SHA-1 of the key followed by the fixed GUID.
std::string AcceptValue(const std::string& key);

// Reads the client's request line by line. Seven header beginnings must each be
// seen, then the empty line ends the request.
class HandshakeReader {
 public:
  static constexpr size_t kLineMax = 1023;       // longest line taken
  static constexpr size_t kRequestMax = 16384;   // longest request taken
  static constexpr int kRequired = 7;

  enum class State { More, Done, Failed };

  // Consumes bytes up to the end of the request. used tells how many were taken
  // (bytes after the empty line belong to the first frame).
  State Feed(const char* data, size_t n, size_t* used);
  State state() const { return state_; }
  const std::string& key() const { return key_; }
  int progress() const { return progress_; }
  const char* failure() const { return failure_; }

 private:
  void Line(const std::string& line);

  State state_ = State::More;
  std::string line_;
  bool overlong_ = false;
  size_t total_ = 0;
  unsigned seen_ = 0;  // bit per required beginning
  int progress_ = 0;
  std::string key_;
  const char* failure_ = "";
};

// One frame from the client. The length code (byte 1) is a whole byte; there is no
// mask bit. Short text frames carry a 4-byte key, binary and extended frames none.
struct ClientFrame {
  uint8_t op = 0;          // byte 0: 0x81 text, 0x82 binary, anything else is wrong
  uint8_t lenCode = 0;     // byte 1
  int form = 0;            // 0 short (<= 125), 1 extended (126), 2 long (>= 127)
  bool text = false;       // byte 0 bit 0
  size_t total = 0;        // bytes of the whole frame
  size_t rest = 0;         // bytes after the first four
  size_t payloadAt = 0;    // payload offset in the frame
  size_t payloadLen = 0;
  bool lengthOk = true;    // text frames: rest - 2 == lenCode & 0x7F
};

enum class FrameParse {
  More,      // need more bytes (need tells how many in all)
  Frame,     // f describes one whole frame at the start of the buffer
  TooLong,   // the frame cannot fit the receive buffer
  Malformed  // a length that no frame can have
};

// Room for the longest frame of the 16-bit length form: a raw audio chunk of 10 ms
// (1920 bytes) and longer must fit, not only the short messages.
inline constexpr size_t kReceiveBuffer = 4 + 0xFFFF;

FrameParse ParseClientFrame(const uint8_t* buf, size_t have, ClientFrame& f, size_t* need);

// Text payload unmasked in place: byte i XOR key byte (i mod 4).
void UnmaskText(uint8_t* payload, size_t n, const uint8_t key[4]);

// Compares in time that depends only on the lengths' bound, not on where they differ.
bool PhraseEquals(const std::string& expected, const uint8_t* got, size_t n);

}  // namespace remote
