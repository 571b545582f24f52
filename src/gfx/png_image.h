#pragma once
// Page pictures: 8-bit RGBA PNG files decoded with libpng and copied opaque into a
// framebuffer buffer.
#include "gfx/framebuffer.h"

// Loads "<baseName>.png" (relative to the working folder) with its top-left corner at
// (imgX, imgY). The file is read and decoded on its first use only; the picture is kept
// in memory for the life of the process. target non-zero: into background, nothing shown yet; 0: into
// drawBuffer, then shown. Every refusal is logged and leaves the buffers untouched.
// Returns true when the picture was copied.
bool getPng(FrameBuffer* fb, const char* baseName, int imgX, int imgY, int target);

#include <cstddef>
#include <initializer_list>

namespace gfx {
// Decodes the pictures ahead of their first use (start-up); returns how many it could.
size_t PreloadPictures(const FrameBuffer* fb, std::initializer_list<const char*> baseNames);
// Bytes the kept pictures hold.
size_t PictureCacheBytes();
// The same from bytes in memory (fuzzing, tests); name is only used in messages.
bool LoadPngBytes(FrameBuffer* fb, const char* name, const uint8_t* data, size_t size, int imgX, int imgY,
                  int target);
}  // namespace gfx
