#pragma once
// Sound devices by their ALSA names. On the board the system's configuration names
// them; with --root the names are looked up in DIR/etc/asound.conf on top of it, so
// the simulator can give the program devices that exist without hardware.
#include <alsa/asoundlib.h>

#include <string>

namespace platform {

// Like snd_pcm_open: 0 or a negative error code.
int OpenPcm(snd_pcm_t** pcm, const std::string& name, snd_pcm_stream_t stream, int mode);

inline constexpr const char* kSimAlsaConfig = "/etc/asound.conf";

}  // namespace platform
