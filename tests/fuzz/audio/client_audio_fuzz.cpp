// Client audio ("SO" payloads) into the playback ring: the first byte picks Opus or
// raw PCM and the chunk size, the rest is the packet.
#include <opus.h>

#include <cstddef>
#include <cstdint>

#include "core/setup.h"
#include "core/works.h"
#include "fuzz/fuzz_support.h"
#include "remote/audio.h"

namespace {
struct Rig {
  Rig() {
    w.setup = &setup;
    InitGlobalVar(w);
    w.errorsMuted = 1;
    setup.set(setuppos::EnableWrite, '1');
    w.audioOutReady = 1;
    w.pcmOutOpen = 1;
    w.chunkCount = 3;
    int err;
    dec = opus_decoder_create(48000, 2, &err);
    w.opusDecoder = dec;
  }
  SetupRecord setup;
  Works w;
  OpusDecoder* dec = nullptr;
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  QuietLogsOnce();
  static Rig rig;
  if (size < 1) return 0;
  const int chunkFrames[] = {240, 480, 120, 960};
  const int frames = chunkFrames[data[0] & 3];
  if (rig.w.chunkSize.load() != frames || !audio::RingAllocated()) {
    rig.w.chunkSize = frames;
    AllocPlayRing(rig.w);
    ResetPlayRing(rig.w);
  }
  rig.w.bitRate = (data[0] & 4) ? 24000 : 0;
  StoreClientAudio(rig.w, data + 1, static_cast<int>(size - 1));
  uint8_t period[audio::kPeriodFrames * 4];
  audio::ReadRingPeriod(rig.w.playRead.load(), period);
  return 0;
}
