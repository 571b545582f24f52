#pragma once
// A short text shared between threads (status texts, error texts, version texts):
// copied in and out under its own small lock, always NUL-terminated, never longer
// than its slot.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>

template <size_t N>
class SharedText {
 public:
  static constexpr size_t kCapacity = N - 1;  // characters, without the NUL

  void set(std::string_view s) {
    std::lock_guard l(mu_);
    size_t n = std::min(s.size(), kCapacity);
    memcpy(buf_, s.data(), n);
    buf_[n] = '\0';
  }
  std::string get() const {
    std::lock_guard l(mu_);
    return std::string(buf_);
  }
  // Copies into a caller's buffer of outSize bytes (NUL-terminated, cut to fit).
  void copyTo(char* out, size_t outSize) const {
    if (outSize == 0) return;
    std::lock_guard l(mu_);
    size_t n = std::min(strlen(buf_), outSize - 1);
    memcpy(out, buf_, n);
    out[n] = '\0';
  }
  bool empty() const {
    std::lock_guard l(mu_);
    return buf_[0] == '\0';
  }

 private:
  mutable std::mutex mu_;
  char buf_[N] = {};
};
