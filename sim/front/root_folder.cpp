#include "root_folder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

namespace fs = std::filesystem;

namespace sim {

std::string ScreenPath(const std::string& root) { return root + "/dev/fb0"; }
std::string SnapshotDir(const std::string& root) { return root + "/snapshots"; }
std::string PanelSocket(const std::string& root) { return root + "/sim/panel.sock"; }

namespace {

const char* const kPictures[] = {"start", "start120", "img1", "img1b", "img3", "img3b", "m5a", "status", "statusB"};
const char* const kSettings[] = {"config.txt", "filter.txt", "ventola.txt", "name.txt"};

// Font paths the controller opens, and where Debian installs them.
struct FontLink {
  const char* installed;
  const char* system;
};
const FontLink kFonts[] = {
    {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"},
    {"/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf", "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"},
    {"/usr/share/fonts/truetype/dejavu/DejaVuSans-Oblique.ttf",
     "/usr/share/fonts/truetype/dejavu/DejaVuSans-Oblique.ttf"},
    {"/opt/fonts/PTS55F_W.ttf", "/usr/share/fonts/truetype/paratype/PTS55F.ttf"},
    {"/opt/fonts/PTS75F_W.ttf", "/usr/share/fonts/truetype/paratype/PTS75F.ttf"},
};

std::string ReadText(const std::string& path) {
  std::string text;
  if (FILE* f = fopen(path.c_str(), "r")) {
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
    fclose(f);
  }
  return text;
}

bool Link(const std::string& target, const std::string& link) {
  std::error_code ec;
  fs::create_directories(fs::path(link).parent_path(), ec);
  if (fs::is_symlink(fs::symlink_status(link, ec))) {
    if (fs::read_symlink(link, ec) == fs::path(target)) return true;
    fs::remove(link, ec);
  } else if (fs::exists(link, ec)) {
    return true;  // a real file put there on purpose
  }
  fs::create_symlink(target, link, ec);
  if (ec) fprintf(stderr, "paxion-sim: cannot link %s: %s\n", link.c_str(), ec.message().c_str());
  return !ec;
}

}  // namespace

bool PrepareRoot(const std::string& root, const std::string& sampleDir, const std::string& pictureDir) {
  std::error_code ec;
  for (const char* d : {"/opt/set", "/opt/fonts", "/dev", "/sim", "/sim/answers", "/snapshots"}) {
    fs::create_directories(root + d, ec);
    if (ec) {
      fprintf(stderr, "paxion-sim: cannot create %s%s: %s\n", root.c_str(), d, ec.message().c_str());
      return false;
    }
  }
  bool ok = true;
  // Settings: samples only where the root has none (setup.txt the controller writes itself).
  for (const char* f : kSettings) {
    std::string dst = root + "/opt/set/" + f;
    if (fs::exists(dst, ec)) continue;
    fs::copy_file(sampleDir + "/" + f, dst, ec);
    if (ec) fprintf(stderr, "paxion-sim: no sample %s/%s: %s\n", sampleDir.c_str(), f, ec.message().c_str());
  }
  // Helper scripts of the installation answer from files (the controller's simulated
  // command runner reads DIR/sim/answers/<command>): the processor temperatures.
  if (!fs::exists(root + "/sim/answers/my_temp", ec)) {
    FILE* f = fopen((root + "/sim/answers/my_temp").c_str(), "w");
    if (f) {
      fputs("44.8\ntemp=45.1'C\n", f);
      fclose(f);
    }
  }
  // The network settings of the board, and the answers of the connection check and
  // of the update scripts: every scenario is kept in DIR/sim/answers/scenarios; copy
  // one over DIR/sim/answers/my_tarq (or getpack.sh, getpack2.sh) to play it.
  if (!fs::exists(root + "/etc/network/interfaces", ec)) {
    fs::create_directories(root + "/etc/network", ec);
    fs::copy_file(sampleDir + "/interfaces", root + "/etc/network/interfaces", ec);
    if (ec) fprintf(stderr, "paxion-sim: no sample %s/interfaces: %s\n", sampleDir.c_str(), ec.message().c_str());
  }
  fs::create_directories(root + "/sim/answers/scenarios", ec);
  for (const auto& entry : fs::directory_iterator(sampleDir + "/answers", ec))
    fs::copy_file(entry.path(), root + "/sim/answers/scenarios/" + entry.path().filename().string(),
                  fs::copy_options::overwrite_existing, ec);
  const struct {
    const char* answer;
    const char* scenario;
  } kDefaultAnswers[] = {{"my_tarq", "my_tarq.current"}, {"getpack.sh", "getpack.sh.ok"}, {"getpack2.sh", "getpack.sh.ok"}};
  for (const auto& a : kDefaultAnswers) {
    std::string dst = root + "/sim/answers/" + a.answer;
    if (!fs::exists(dst, ec)) fs::copy_file(root + "/sim/answers/scenarios/" + a.scenario, dst, ec);
  }
  // Sound devices without hardware: "paxrx" captures a two-tone test signal, "paxtx"
  // plays at the real rate into DIR/sim/audio/playback.raw (48 kHz, 16-bit stereo; kept
  // after a client leaves, emptied when the next one starts to play); the transceiver's USB sound
  // interface and the receiver are on the simulated bus for lsusb. Both devices are
  // the one USB sound interface: a word in DIR/sim/sound.ctl (silence, xrun, vanish,
  // slow, normal) puts it in a fault.
#ifdef PAXION_ALSA_PLUGIN
  // A root prepared before playback kept its file gets the new devices too.
  const bool oldSound = ReadText(root + "/etc/asound.conf").find("type file slave.pcm { type paxsim") != std::string::npos;
  if (oldSound || !fs::exists(root + "/etc/asound.conf", ec)) {
    fs::create_directories(root + "/etc", ec);
    fs::create_directories(root + "/sim/audio", ec);
    FILE* f = fopen((root + "/etc/asound.conf").c_str(), "w");
    if (f) {
      fprintf(f,
              "pcm_type.paxsim { lib \"%s\" }\n"
              "pcm.paxrx { type paxsim tone1 700 tone2 1900 level 0.25 control \"%s/sim/sound.ctl\" }\n"
              "pcm.paxtx { type paxsim control \"%s/sim/sound.ctl\" file \"%s/sim/audio/playback.raw\" }\n",
              PAXION_ALSA_PLUGIN, root.c_str(), root.c_str(), root.c_str());
      fclose(f);
    }
  }
#endif
  if (!fs::exists(root + "/sim/answers/lsusb", ec)) {
    FILE* f = fopen((root + "/sim/answers/lsusb").c_str(), "w");
    if (f) {
      fputs("Bus 001 Device 001: ID 1d6b:0002 Linux Foundation 2.0 root hub\n"
            "Bus 001 Device 004: ID 0d8c:01af USB Audio Device\n"
            "Bus 001 Device 005: ID 3a1c:0101 USB receiver\n",
            f);
      fclose(f);
    }
  }
  // The firmware marker the controller removes 30 s after a start.
  if (!fs::exists(root + "/opt/good", ec)) {
    FILE* f = fopen((root + "/opt/good").c_str(), "w");
    if (f) fclose(f);
  }
  for (const FontLink& font : kFonts) {
    if (!fs::exists(font.system, ec)) {
      fprintf(stderr, "paxion-sim: font %s is not installed (fonts-dejavu-core, fonts-paratype)\n", font.system);
      ok = false;
      continue;
    }
    ok &= Link(font.system, root + font.installed);
  }
  // Pictures are loaded relative to the controller's working folder: the root.
  for (const char* name : kPictures) {
    std::string src = pictureDir + "/" + name + ".png";
    fs::copy_file(src, root + "/" + name + ".png", fs::copy_options::overwrite_existing, ec);
    if (ec) {
      fprintf(stderr, "paxion-sim: picture %s: %s\n", src.c_str(), ec.message().c_str());
      ok = false;
    }
  }
  // The screen file, so a viewer can map it before the controller starts.
  std::string screen = ScreenPath(root);
  int fd = open(screen.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0 || ftruncate(fd, kScreenBytes) != 0) {
    fprintf(stderr, "paxion-sim: cannot create %s\n", screen.c_str());
    ok = false;
  }
  if (fd >= 0) close(fd);
  return ok;
}

}  // namespace sim
