#pragma once
// One "key=value" field of an emulator's state line (" ant=2 swr=1.05 ..."), "" when absent.
#include <string>

inline std::string StateField(const std::string& state, const std::string& key) {
  size_t p = state.find(" " + key + "=");
  if (p == std::string::npos) return "";
  p += key.size() + 2;
  return state.substr(p, state.find(' ', p) - p);
}
