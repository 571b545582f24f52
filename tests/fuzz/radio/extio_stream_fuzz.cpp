// Any byte stream on the EXT IO link through the packet loop: header bytes, the
// length field, parameter and spectrum payloads, the forwarded rotation.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/ser_parameters.h"
#include "core/setup.h"
#include "fuzz/fuzz_support.h"
#include "radio/extio_link.h"
#include "radio/radio_hooks.h"
#include "support/works_fixture.h"

namespace {

struct Bytes : ExtIoReader {
  const uint8_t* data;
  size_t size, at = 0;
  Bytes(const uint8_t* d, size_t n) : data(d), size(n) {}
  int PollByte(unsigned char* b) override {
    if (at >= size) return -2;
    *b = data[at++];
    return 1;
  }
  int ReadExact(unsigned char* buf, int count) override {
    if (count < 0 || size - at < static_cast<size_t>(count)) return -1;
    memcpy(buf, data + at, static_cast<size_t>(count));
    at += static_cast<size_t>(count);
    return count;
  }
};

volatile int sink;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static TestWorks* w = [] {
    QuietLogsOnce();
    auto* t = new TestWorks;
    (*t)->setup->set(setuppos::SerialThread, '1');
    (*t)->setup->set(setuppos::SpectrumSwitch, '0');
    (*t)->wsActive = 1;
    radioHooks.sendSpectrum = [](Works&, const unsigned char* bins, int n) {
      int s = 0;
      for (int i = 0; i < n; ++i) s += bins[i];  // every forwarded byte is read
      sink = s;
    };
    radioHooks.sendSerPar = [](Works&, const unsigned char* p, int n) { sink = n > 0 ? p[n - 1] : 0; };
    return t;
  }();
  if (size == 0) return 0;
  (*w)->handshake = data[0];  // the pending commands go to a closed port
  (*w)->txTest = data[0] >> 4;
  Bytes in(data + 1, size - 1);
  static ExtIoPacket scratch;
  int empty = 0;
  while (ExtIoHeaderStep(**w, in, scratch, empty)) {
  }
  return 0;
}
