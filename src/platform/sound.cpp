#include "platform/sound.h"

#include <mutex>
#include <vector>

#include "platform/paths.h"

namespace platform {

namespace {
std::mutex g_mu;
snd_config_t* g_config = nullptr;  // the system tree with the root's file on top, kept for the run
std::string g_configRoot;
// Trees of earlier roots: a device opened with one may still use it. Never destroyed,
// so the trees stay reachable until the process ends.
std::vector<snd_config_t*>* g_older = new std::vector<snd_config_t*>;

// The merged tree for this root, built once; nullptr when the root has no file.
snd_config_t* RootConfig() {
  std::lock_guard l(g_mu);
  if (g_config && g_configRoot == Root()) return g_config;
  std::string path = MapPath(kSimAlsaConfig);
  snd_input_t* in = nullptr;
  if (snd_input_stdio_open(&in, path.c_str(), "r") < 0) return nullptr;
  snd_config_t* top = nullptr;
  snd_config_t* mine = nullptr;
  if (snd_config_update_ref(&top) < 0 || snd_config_copy(&mine, top) < 0) {
    if (top) snd_config_unref(top);
    snd_input_close(in);
    return nullptr;
  }
  snd_config_unref(top);
  if (snd_config_load(mine, in) < 0) {
    snd_config_delete(mine);
    mine = nullptr;
  }
  snd_input_close(in);
  if (mine) {
    if (g_config) g_older->push_back(g_config);
    g_config = mine;
    g_configRoot = Root();
  }
  return mine;
}
}  // namespace

int OpenPcm(snd_pcm_t** pcm, const std::string& name, snd_pcm_stream_t stream, int mode) {
  if (Simulated()) {
    if (snd_config_t* conf = RootConfig()) return snd_pcm_open_lconf(pcm, name.c_str(), stream, mode, conf);
  }
  return snd_pcm_open(pcm, name.c_str(), stream, mode);
}

}  // namespace platform
