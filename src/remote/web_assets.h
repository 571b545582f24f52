#pragma once
// The web panel's page, script and style sheet, built into the program (the board
// is often offline, and the page must match the program that serves it).
#include <cstddef>
#include <span>
#include <string_view>

namespace remote {

struct WebAsset {
  const char* path;  // "/index.html", "/login.html", "/panel.js", "/panel.css"
  const char* mime;  // the Content-Type value
  const unsigned char* data;
  size_t size;       // bytes in data (a NUL follows them, not counted)
};

// The asset served under an exact path, or nullptr.
const WebAsset* FindWebAsset(std::string_view path);

// Every asset, for tests and listings.
std::span<const WebAsset> WebAssets();

}  // namespace remote
