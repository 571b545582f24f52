#pragma once
// Builds status reply payloads for decoder tests, field by field.
#include <cstdio>
#include <string>

struct StatusFields {
  int s1 = 0, s2 = 0, s3 = 0, s4 = 0;
  int in = 0, fwd = 0, refl = 0, cur = 0, t1 = 2048, t2 = 2048, peak = 0;
};

inline std::string StatusText(const StatusFields& f) {
  char b[64];
  snprintf(b, sizeof b, "ST%X%X%04d%04d%04d%04d%04d%04d%X%X%X0%04d;", f.s1, f.s2, f.in, f.fwd, f.refl, f.cur, f.t1,
           f.t2, f.s3 & 0xF, (f.s3 >> 4) & 0xF, f.s4, f.peak);
  return b;
}
