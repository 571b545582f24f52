#pragma once
// The controller's screen as the simulator sees it: a read-only shared mapping of
// DIR/dev/fb0 (800 x 480, B, G, R, 0 per pixel), turned into PNG files on request.
#include <cstdint>
#include <string>

namespace sim {

class ScreenFile {
 public:
  explicit ScreenFile(std::string path) : path_(std::move(path)) {}
  ~ScreenFile();
  ScreenFile(const ScreenFile&) = delete;
  ScreenFile& operator=(const ScreenFile&) = delete;

  // Maps the file once it exists at full size; false until then.
  bool Open();
  // The pixels (B, G, R, 0), or nullptr while not open.
  const uint8_t* Pixels() const { return pixels_; }

  // Writes the current picture as an 8-bit RGBA PNG, atomically (temporary + rename).
  bool SavePng(const std::string& file) const;

 private:
  std::string path_;
  const uint8_t* pixels_ = nullptr;
};

}  // namespace sim
