/*
 * Encodes a 4-byte-per-pixel B, G, R buffer as an RGBA PNG with libpng. The path overload opens
 * the file and defers to the FILE overload, which swaps each row into R, G, B order with full
 * alpha before writing it.
 */
#include "png_out.h"

#include <png.h>

#include <vector>

bool WriteBgrxPng(FILE* f, const uint8_t* pixels, int width, int height, size_t stride, int compression) {
  // stride is not checked; it must cover width * 4 bytes.
  if (!f || !pixels || width <= 0 || height <= 0) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  // The row buffer exists before setjmp; a libpng error jumps back to the setjmp below, and
  // returning from there still destroys it.
  std::vector<uint8_t> row(static_cast<size_t>(width) * 4);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, f);
  if (compression >= 0) png_set_compression_level(png, compression);
  // 8 bits per channel, RGBA, no interlacing.
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < height; ++y) {
    const uint8_t* p = pixels + static_cast<size_t>(y) * stride;
    for (int x = 0; x < width; ++x) {
      // Blue and red trade places; the fourth input byte is ignored and alpha is set to 255.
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

bool WriteBgrxPng(const std::string& path, const uint8_t* pixels, int width, int height, size_t stride,
                  int compression) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = WriteBgrxPng(f, pixels, width, height, stride, compression);
  // A failing fclose also counts as failure, since buffered data is flushed there; a file that
  // fails part way stays on disk as written.
  return (fclose(f) == 0) && ok;
}
