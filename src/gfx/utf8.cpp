/*
 * Decodes one UTF-8 character per call, checking each byte against the ranges of well-formed
 * sequences, so overlong forms, surrogates and values past U+10FFFF come back as invalid.
 */
#include "gfx/utf8.h"

namespace {
inline bool IsCont(unsigned char c) { return c >= 0x80 && c <= 0xBF; }
}

int utf8_get_next_char(const unsigned char* s, size_t len, size_t* pos, int* valid, uint32_t* cp) {
  *cp = 0;
  *valid = 1;
  size_t i = *pos;
  if (i >= len) return -1;
  const unsigned char c = s[i];
  auto invalid = [&](size_t advance) {
    *valid = 0;
    *cp = 0;
    *pos = i + advance;
    return 1;
  };
  if (c < 0x80) {
    *cp = c;
    *pos = i + 1;
    return 1;
  }
  // 0xC0 and 0xC1 can only start overlong two-byte forms, and leads above 0xF4 would exceed
  // U+10FFFF.
  if (c < 0xC2 || c > 0xF4) return invalid(1);
  if (c <= 0xDF) {
    if (i + 1 < len && IsCont(s[i + 1])) {
      *cp = ((c & 0x1Fu) << 6) | (s[i + 1] & 0x3Fu);
      *pos = i + 2;
      return 1;
    }
    return invalid(1);
  }
  if (c <= 0xEF) {
    unsigned char lo = 0x80, hi = 0xBF;
    // A 0xE0 lead narrows the second byte to rule out overlong forms, and 0xED narrows it to rule
    // out surrogates.
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
    if (i + 1 >= len || s[i + 1] < lo || s[i + 1] > hi) return invalid(1);
    if (i + 2 < len && IsCont(s[i + 2])) {
      *cp = ((c & 0x0Fu) << 12) | ((s[i + 1] & 0x3Fu) << 6) | (s[i + 2] & 0x3Fu);
      *pos = i + 3;
      return 1;
    }
    // Consumes the lead and the checked second byte: E0 A0 41 yields one invalid character of two
    // bytes, then 'A'.
    return invalid(2);
  }
  unsigned char lo = 0x80, hi = 0xBF;
  // A 0xF0 lead rules out overlong forms, and 0xF4 caps the result at U+10FFFF.
  if (c == 0xF0) lo = 0x90;
  if (c == 0xF4) hi = 0x8F;
  if (i + 1 >= len || s[i + 1] < lo || s[i + 1] > hi) return invalid(1);
  if (i + 2 < len && IsCont(s[i + 2])) {
    if (i + 3 < len && IsCont(s[i + 3])) {
      *cp = ((c & 0x07u) << 18) | ((s[i + 1] & 0x3Fu) << 12) | ((s[i + 2] & 0x3Fu) << 6) | (s[i + 3] & 0x3Fu);
      *pos = i + 4;
      return 1;
    }
    return invalid(3);
  }
  return invalid(2);
}
