/*
 * Writes a non-interlaced PNG of the given colour type and bit depth through libpng, from rows
 * packed back to back, and builds solid RGBA buffers to pass it. The buffer must hold height rows
 * of png_get_rowbytes bytes each.
 */
#include "png_writer.h"

#include <png.h>

#include <cstdio>

bool WriteTestPng(const std::string& path, int width, int height, int colorType, int bitDepth,
                  const std::vector<uint8_t>& pixels) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports errors by jumping back here, so the structs and the file are released and false
  // returned.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    fclose(f);
    return false;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, width, height, bitDepth, colorType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  size_t rowBytes = png_get_rowbytes(png, info);
  // Row y begins at y × rowBytes, e.g. 40 y for a width-10 RGBA picture at depth 8.
  for (int y = 0; y < height; ++y) png_write_row(png, const_cast<uint8_t*>(pixels.data() + y * rowBytes));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  fclose(f);
  return true;
}

std::vector<uint8_t> SolidRgba(int width, int height, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  std::vector<uint8_t> px(static_cast<size_t>(width) * height * 4);
  for (size_t i = 0; i < px.size(); i += 4) {
    px[i] = r;
    px[i + 1] = g;
    px[i + 2] = b;
    px[i + 3] = a;
  }
  return px;
}
