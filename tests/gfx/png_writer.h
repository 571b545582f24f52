#pragma once
// Writes small PNG files of any colour type and depth for the loader's tests.
#include <cstdint>
#include <string>
#include <vector>

// pixels: rows of width x channels x (depth / 8) bytes.
bool WriteTestPng(const std::string& path, int width, int height, int colorType, int bitDepth,
                  const std::vector<uint8_t>& pixels);
// An RGBA picture of one colour.
std::vector<uint8_t> SolidRgba(int width, int height, uint8_t r, uint8_t g, uint8_t b, uint8_t a);
