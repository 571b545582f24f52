#include "gfx/png_image.h"

#include <png.h>

#include <unistd.h>

#include <algorithm>
#include <csetjmp>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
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

// A decoded picture in the pixel packing of the screens it was checked for.
struct Picture {
  int32_t width = 0, height = 0;
  uint32_t pixelSize = 0;
  std::vector<uint8_t> pixels;  // rows of width x pixelSize bytes
};

bool Decode(const FrameBuffer* fb, const char* name, Source& src, Picture& out) {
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

  out.width = static_cast<int32_t>(width);
  out.height = static_cast<int32_t>(height);
  out.pixelSize = fb->pixelSize;
  const size_t ps = fb->pixelSize;
  try {
    out.pixels.resize(static_cast<size_t>(width) * height * ps);
  } catch (const std::bad_alloc&) {
    LogError("%s unable to alloc row_pointers for image", name);
    return false;
  }
  // Opaque: alpha is not used.
  uint8_t* d = out.pixels.data();
  for (png_uint_32 y = 0; y < height; ++y) {
    const uint8_t* s = rows[y];
    for (png_uint_32 x = 0; x < width; ++x, s += 4, d += ps) PackPixel(fb, d, s[0], s[1], s[2]);
  }
  return true;
}

// The copy follows the complete decode, so a broken file leaves the buffer untouched.
// Rows and columns outside the buffer are cut.
void CopyPicture(FrameBuffer* fb, const Picture& pic, int imgX, int imgY, int target) {
  uint8_t* dst = TargetBuffer(fb, target);
  const int64_t ps = fb->pixelSize;
  const int64_t x0 = std::max<int64_t>(imgX, 0), x1 = std::min<int64_t>(int64_t{imgX} + pic.width, fb->width);
  for (int32_t y = 0; y < pic.height && x1 > x0; ++y) {
    const int64_t dy = static_cast<int64_t>(imgY) + y;
    if (dy < 0 || dy >= fb->height) continue;
    const uint8_t* src = pic.pixels.data() + (static_cast<int64_t>(y) * pic.width + (x0 - imgX)) * ps;
    memcpy(dst + dy * fb->lineLength + x0 * ps, src, static_cast<size_t>((x1 - x0) * ps));
  }
  if (!target) fbRealize(fb);
}

// Pictures decoded once and kept, by the file's full name and the screen's geometry:
// a page change copies its picture from memory, it never waits on the file system or
// the decoder. Pictures are installation data, which do not change while we run.
struct PictureCache {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<const Picture>> pictures;
  size_t bytes = 0;
};
PictureCache& Pictures() {
  static PictureCache cache;
  return cache;
}

std::string PictureKey(const FrameBuffer* fb, const char* file) {
  std::string key = std::to_string(fb->width) + "x" + std::to_string(fb->height) + "x" +
                    std::to_string(fb->pixelSize) + ":";
  if (file[0] != '/') {
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd)) key += std::string(cwd) + "/";
  }
  return key + file;
}

// The picture for base name baseName, decoded from its file on first use; nullptr
// (logged) when it cannot be had.
std::shared_ptr<const Picture> PictureFor(const FrameBuffer* fb, const char* baseName) {
  char name[200];
  snprintf(name, sizeof name, "%s.png", baseName);
  const std::string key = PictureKey(fb, name);
  PictureCache& cache = Pictures();
  {
    std::lock_guard l(cache.mutex);
    auto it = cache.pictures.find(key);
    if (it != cache.pictures.end()) return it->second;
  }
  Source src;
  src.file = fopen(name, "rb");
  if (!src.file) {
    LogError("%s image could not be opened", name);
    return nullptr;
  }
  auto pic = std::make_shared<Picture>();
  const bool ok = Decode(fb, name, src, *pic);
  fclose(src.file);
  if (!ok) return nullptr;
  std::lock_guard l(cache.mutex);
  auto [it, added] = cache.pictures.emplace(key, std::move(pic));
  if (added) cache.bytes += it->second->pixels.size();
  return it->second;
}

}  // namespace

bool getPng(FrameBuffer* fb, const char* baseName, int imgX, int imgY, int target) {
  if (!fb || !baseName) return false;
  std::shared_ptr<const Picture> pic = PictureFor(fb, baseName);
  if (!pic) return false;
  CopyPicture(fb, *pic, imgX, imgY, target);
  return true;
}

namespace gfx {

size_t PreloadPictures(const FrameBuffer* fb, std::initializer_list<const char*> baseNames) {
  size_t loaded = 0;
  if (fb)
    for (const char* name : baseNames) loaded += PictureFor(fb, name) != nullptr;
  return loaded;
}

size_t PictureCacheBytes() {
  std::lock_guard l(Pictures().mutex);
  return Pictures().bytes;
}

bool LoadPngBytes(FrameBuffer* fb, const char* name, const uint8_t* data, size_t size, int imgX, int imgY,
                  int target) {
  if (!fb) return false;
  Source src;
  src.data = data;
  src.size = size;
  Picture pic;
  if (!Decode(fb, name, src, pic)) return false;
  CopyPicture(fb, pic, imgX, imgY, target);
  return true;
}
}  // namespace gfx
