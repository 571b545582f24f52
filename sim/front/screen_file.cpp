#include "screen_file.h"

#include <fcntl.h>
#include <png.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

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
  if (fstat(fd, &st) != 0 || st.st_size < static_cast<off_t>(kScreenBytes)) {
    close(fd);
    return false;
  }
  void* map = mmap(nullptr, kScreenBytes, PROT_READ, MAP_SHARED, fd, 0);
  close(fd);
  if (map == MAP_FAILED) return false;
  pixels_ = static_cast<const uint8_t*>(map);
  return true;
}

namespace {

bool WritePng(FILE* f, const uint8_t* bgr0) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  std::vector<uint8_t> row(kScreenWidth * 4);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, f);
  png_set_compression_level(png, 3);  // snapshots are taken often; speed over size
  png_set_IHDR(png, info, kScreenWidth, kScreenHeight, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < kScreenHeight; ++y) {
    const uint8_t* p = bgr0 + size_t(y) * kScreenWidth * 4;
    for (int x = 0; x < kScreenWidth; ++x) {
      row[x * 4] = p[x * 4 + 2];
      row[x * 4 + 1] = p[x * 4 + 1];
      row[x * 4 + 2] = p[x * 4];
      row[x * 4 + 3] = 255;
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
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
  if (!ok || rename(tmp.c_str(), file.c_str()) != 0) {
    unlink(tmp.c_str());
    return false;
  }
  return true;
}

}  // namespace sim
