#pragma once
// Writes a picture held as 4 bytes a pixel (B, G, R, unused), rows of `stride` bytes,
// as an opaque 8-bit RGBA PNG. compression: zlib level 0..9, or -1 for libpng's default.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

bool WriteBgrxPng(FILE* f, const uint8_t* pixels, int width, int height, size_t stride, int compression = -1);
bool WriteBgrxPng(const std::string& path, const uint8_t* pixels, int width, int height, size_t stride,
                  int compression = -1);
