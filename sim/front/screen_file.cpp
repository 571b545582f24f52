/*
 * ScreenFile maps the controller's frame-buffer file read-only once it has reached full size.
 * SavePng then copies one frame and writes it as a PNG through a temporary file that is renamed
 * into place. Pixels and SavePng give nothing until Open has succeeded. A failed Open can simply
 * be called again later.
 */
#include "screen_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "png_out.h"
#include "root_folder.h"

namespace sim {

ScreenFile::~ScreenFile() {
  if (pixels_) munmap(const_cast<uint8_t*>(pixels_), kScreenBytes);
}

bool ScreenFile::Open() {
  if (pixels_) return true;
  int fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  // A file shorter than kScreenBytes is still being created, and reading a mapping past the file's
  // end faults. So it is refused until it reaches full size.
  if (fstat(fd, &st) != 0 || st.st_size < static_cast<off_t>(kScreenBytes)) {
    close(fd);
    return false;
  }
  void* map = mmap(nullptr, kScreenBytes, PROT_READ, MAP_SHARED, fd, 0);
  // The mapping keeps the file referenced, so the descriptor can be closed at once.
  close(fd);
  if (map == MAP_FAILED) return false;
  pixels_ = static_cast<const uint8_t*>(map);
  return true;
}

namespace {

bool WritePng(FILE* f, const uint8_t* bgr0) {
  // Snapshots are taken often: speed over size.
  return WriteBgrxPng(f, bgr0, kScreenWidth, kScreenHeight, size_t(kScreenWidth) * 4, 3);
}

}  // namespace

bool ScreenFile::SavePng(const std::string& file) const {
  if (!pixels_) return false;
  // One copy first, so the picture is one frame even while the controller draws.
  std::vector<uint8_t> frame(pixels_, pixels_ + kScreenBytes);
  std::string tmp = file + ".tmp";
  FILE* f = fopen(tmp.c_str(), "wb");
  if (!f) return false;
  bool ok = WritePng(f, frame.data());
  ok &= fclose(f) == 0;
  // On any failure the temporary file is removed, and the target keeps its previous complete
  // picture.
  if (!ok || rename(tmp.c_str(), file.c_str()) != 0) {
    unlink(tmp.c_str());
    return false;
  }
  return true;
}

}  // namespace sim
