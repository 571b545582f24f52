#pragma once
// The 340-position setup record (setup.txt in memory). Switch positions double as
// thread run flags that one thread writes and another polls, so every position is
// an atomic character: a switch is read and written without a lock. Multi-character
// values (texts, numbers as text, the two binary floats) are copied in and out under
// the record's text lock so that nobody sees half a value.
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>

class SetupRecord {
 public:
  static constexpr int kSize = 340;

  char at(int pos) const {
    return valid(pos) ? c_[pos].load(std::memory_order_relaxed) : '\0';
  }
  bool on(int pos) const { return at(pos) == '1'; }
  void set(int pos, char v) {
    if (valid(pos) && pos != kSize - 1) c_[pos].store(v, std::memory_order_relaxed);
  }

  // Text starting at pos, up to its NUL or its width.
  std::string text(int pos, int width) const {
    std::lock_guard l(mu_);
    std::string s;
    for (int i = pos; i < pos + width && valid(i); ++i) {
      char ch = c_[i].load(std::memory_order_relaxed);
      if (!ch) break;
      s += ch;
    }
    return s;
  }
  // Stores at most width-1 characters and a NUL, so a value never runs into the next
  // setting. Returns false when the value had to be cut.
  bool setText(int pos, int width, std::string_view v) {
    if (!valid(pos) || width <= 0 || pos + width > kSize - 1) return false;
    std::lock_guard l(mu_);
    size_t n = std::min(v.size(), static_cast<size_t>(width - 1));
    for (int i = 0; i < width; ++i)
      c_[pos + i].store(static_cast<size_t>(i) < n ? v[i] : '\0', std::memory_order_relaxed);
    return n == v.size();
  }

  float getFloat(int pos) const {
    char b[4];
    {
      std::lock_guard l(mu_);
      for (int i = 0; i < 4; ++i) b[i] = at(pos + i);
    }
    float f;
    memcpy(&f, b, 4);
    return f;
  }
  void setFloat(int pos, float f) {
    if (!valid(pos) || pos + 4 > kSize - 1) return;
    char b[4];
    memcpy(b, &f, 4);
    std::lock_guard l(mu_);
    for (int i = 0; i < 4; ++i) c_[pos + i].store(b[i], std::memory_order_relaxed);
  }

  void fill(char v) {
    std::lock_guard l(mu_);
    for (int i = 0; i < kSize; ++i) c_[i].store(i == kSize - 1 ? '\0' : v, std::memory_order_relaxed);
  }

 private:
  static bool valid(int pos) { return pos >= 0 && pos < kSize; }
  std::atomic<char> c_[kSize] = {};
  mutable std::mutex mu_;
};
