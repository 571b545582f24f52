// Any byte stream from a remote client: the opening request through the handshake
// reader, fed in pieces as reads would bring it, then whatever follows through the
// frame parser the way the server walks its receive buffer.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/fuzz_support.h"
#include "remote/ws_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  QuietLogsOnce();
  if (size == 0) return 0;
  // The first byte sets the size of each read (1..256 bytes).
  const size_t piece = static_cast<size_t>(data[0]) + 1;
  ++data;
  --size;

  remote::HandshakeReader reader;
  size_t at = 0;
  while (at < size && reader.state() == remote::HandshakeReader::State::More) {
    size_t n = size - at < piece ? size - at : piece;
    size_t used = 0;
    reader.Feed(reinterpret_cast<const char*>(data + at), n, &used);
    if (used > n) __builtin_trap();
    at += used;
  }
  if (reader.state() == remote::HandshakeReader::State::Done) {
    std::string accept = remote::AcceptValue(reader.key());
    if (accept.size() != 28) __builtin_trap();
  }
  if (reader.state() == remote::HandshakeReader::State::Failed) return 0;

  // Frames: the server's buffer holds at most twice the receive buffer.
  uint8_t buf[remote::kReceiveBuffer * 2];
  size_t have = 0;
  while (true) {
    size_t room = sizeof buf - have;
    size_t n = size - at < room ? size - at : room;
    if (n > piece) n = piece;
    memcpy(buf + have, data + at, n);
    have += n;
    at += n;
    remote::ClientFrame f;
    size_t need = 0;
    auto r = remote::ParseClientFrame(buf, have, f, &need);
    if (r == remote::FrameParse::TooLong || r == remote::FrameParse::Malformed) break;
    if (r == remote::FrameParse::More) {
      if (n == 0) break;
      continue;
    }
    if (f.total > have || f.total > remote::kReceiveBuffer || f.payloadAt + f.payloadLen > f.total) __builtin_trap();
    if (f.text && f.form == 0) {
      remote::UnmaskText(buf + f.payloadAt, f.payloadLen, buf + 2);
      (void)remote::PhraseEquals("quenderolima", buf + f.payloadAt, f.payloadLen);
    }
    memmove(buf, buf + f.total, have - f.total);
    have -= f.total;
  }
  return 0;
}
