#include "gfx/png_image.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "platform/log.h"

using platform::LogError;

namespace {

// libpng reads through this, from a file or from memory.
struct Source {
  FILE* file = nullptr;
  const uint8_t* data = nullptr;
  size_t size = 0;
  size_t pos = 0;
};

void ReadFromSource(png_structp png, png_bytep out, size_t n) {
  auto* src = static_cast<Source*>(png_get_io_ptr(png));
  if (src->file) {
    if (fread(out, 1, n, src->file) != n) png_error(png, "file ended early");
    return;
  }
  if (n > src->size - src->pos) png_error(png, "data ended early");
  memcpy(out, src->data + src->pos, n);
  src->pos += n;
}

// libpng's own messages are only traced; ours go to the log with the file name.
void OnPngError(png_structp png, png_const_charp msg) {
  platform::Trace("png: %s\n", msg);
  png_longjmp(png, 1);
}
void OnPngWarning(png_structp, png_const_charp) {}

// The two guarded parts hold no C++ objects, so libpng's longjmp skips nothing.
bool ReadHeader(png_structp png, png_infop info, Source* src) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_read_fn(png, src, ReadFromSource);
  png_set_sig_bytes(png, 8);
  // A picture never exceeds the screen; refuse absurd sizes before any allocation.
  png_set_user_limits(png, 0x7FFF, 0x7FFF);
  png_read_info(png, info);
  return true;
}

bool ReadPixels(png_structp png, png_infop info, png_bytep* rows, size_t expectRowBytes) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  if (png_get_rowbytes(png, info) != expectRowBytes) return false;
  png_read_image(png, rows);
  png_read_end(png, nullptr);
  return true;
}

bool Decode(FrameBuffer* fb, const char* name, Source& src, int imgX, int imgY, int target) {
  png_byte header[8];
  bool isPng = false;
  if (src.file) {
    isPng = fread(header, 1, 8, src.file) == 8;
  } else if (src.size >= 8) {
    memcpy(header, src.data, 8);
    src.pos = 8;
    isPng = true;
  }
  if (!isPng || png_sig_cmp(header, 0, 8) != 0) {
    LogError("%s image is not a PNG file", name);
    return false;
  }
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, OnPngError, OnPngWarning);
  if (!png) {
    LogError("%s PNG_create_read_struct failed", name);
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (!info) {
    LogError("%s PNG_create_info_struct failed", name);
    png_destroy_read_struct(&png, nullptr, nullptr);
    return false;
  }
  png_uint_32 width = 0, height = 0;
  int bitDepth = 0, colorType = 0;
  if (!ReadHeader(png, info, &src)) {
    LogError("%s error during init_io", name);
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_get_IHDR(png, info, &width, &height, &bitDepth, &colorType, nullptr, nullptr, nullptr);

  const char* problem = nullptr;
  if (static_cast<png_uint_32>(fb->width) < width) {
    LogError("%s image has %d cols not %d", name, static_cast<int>(width), fb->width);
    problem = "cols";
  }
  if (static_cast<png_uint_32>(fb->height) < height) {
    LogError("%s image has %d rows not %d", name, static_cast<int>(height), fb->height);
    problem = "rows";
  }
  // 2-byte screens get the picture converted to RGB565; 1- and 3-byte screens are refused.
  bool fbOk = fb->pixelSize == 4 || fb->pixelSize == 2;
  if (bitDepth != 8 || !fbOk || colorType != PNG_COLOR_TYPE_RGBA) {
    LogError("%s image has %d pixels not %d or color_type is %d not %d", name, bitDepth, fb->pixelSize, colorType,
             PNG_COLOR_TYPE_RGBA);
    problem = "format";
  }
  if (problem) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }

  const size_t rowBytes = static_cast<size_t>(width) * 4;
  std::vector<uint8_t> pixels;
  std::vector<png_bytep> rows;
  try {
    pixels.resize(rowBytes * height);
    rows.resize(height);
  } catch (const std::bad_alloc&) {
    LogError("%s unable to alloc row_pointers for image", name);
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  for (png_uint_32 y = 0; y < height; ++y) rows[y] = pixels.data() + y * rowBytes;
  bool decoded = ReadPixels(png, info, rows.data(), rowBytes);
  png_destroy_read_struct(&png, &info, nullptr);
  if (!decoded) {
    LogError("%s error during reading image", name);
    return false;
  }

  // The copy follows the complete decode, so a broken file leaves the buffer untouched.
  // Opaque: alpha is not used. Rows and columns outside the buffer are cut.
  uint8_t* dst = TargetBuffer(fb, target);
  const int ps = static_cast<int>(fb->pixelSize);
  for (png_uint_32 y = 0; y < height; ++y) {
    int64_t dy = static_cast<int64_t>(imgY) + y;
    if (dy < 0 || dy >= fb->height) continue;
    const uint8_t* s = rows[y];
    for (png_uint_32 x = 0; x < width; ++x, s += 4) {
      int64_t dx = static_cast<int64_t>(imgX) + x;
      if (dx < 0 || dx >= fb->width) continue;
      uint8_t* p = dst + dy * fb->lineLength + dx * ps;
      PackPixel(fb, p, s[0], s[1], s[2]);
    }
  }
  if (!target) fbRealize(fb);
  return true;
}

}  // namespace

bool getPng(FrameBuffer* fb, const char* baseName, int imgX, int imgY, int target) {
  if (!fb || !baseName) return false;
  char name[200];
  snprintf(name, sizeof name, "%s.png", baseName);
  Source src;
  src.file = fopen(name, "rb");
  if (!src.file) {
    LogError("%s image could not be opened", name);
    return false;
  }
  bool ok = Decode(fb, name, src, imgX, imgY, target);
  fclose(src.file);
  return ok;
}

namespace gfx {
bool LoadPngBytes(FrameBuffer* fb, const char* name, const uint8_t* data, size_t size, int imgX, int imgY,
                  int target) {
  if (!fb) return false;
  Source src;
  src.data = data;
  src.size = size;
  return Decode(fb, name, src, imgX, imgY, target);
}
}  // namespace gfx
