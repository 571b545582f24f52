#pragma once
// A simulated root folder for the controller: the installation's folders, sample
// settings where none exist, the fonts linked to the paths the program opens, the page
// pictures in the working folder, and the screen file.
#include <string>

namespace sim {

constexpr int kScreenWidth = 800;
constexpr int kScreenHeight = 480;
constexpr size_t kScreenBytes = size_t(kScreenWidth) * kScreenHeight * 4;  // B, G, R, 0 per pixel

// The files of a root that the simulator and its tools use.
std::string ScreenPath(const std::string& root);      // DIR/dev/fb0
std::string SnapshotDir(const std::string& root);     // DIR/snapshots
std::string PanelSocket(const std::string& root);     // DIR/sim/panel.sock (front-panel buttons)

// Prepares root; existing settings are kept, fonts, pictures and folders refreshed.
// Returns false (with a message on stderr) when something essential is missing.
bool PrepareRoot(const std::string& root, const std::string& sampleDir, const std::string& pictureDir);

}  // namespace sim
