/*
 * Implements the web panel's log-in pieces: password hashes of the form
 * "pbkdf2-sha256$ITER$SALT$HASH", random session ids, a session table with idle and absolute
 * lifetimes, a per-address limit on failed log-ins, and the parsing of form bodies and cookies.
 * MakePasswordHash and CheckPassword share Derive, and CheckPassword and PasswordHashUsable share
 * Parse, so a stored text is accepted only in the four-field layout with the limits Parse checks.
 * SessionTable and LoginLimiter hold no lock of their own; each call takes the caller's clock and
 * first discards stale entries. SetWebPasswordFromStdin is the command-line path that stores a new
 * hash in the setup.
 */
#include "remote/web_auth.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <vector>

#include "core/setup.h"
#include "core/works.h"
#include "platform/log.h"

namespace remote {

namespace {

constexpr std::string_view kScheme = "pbkdf2-sha256";
constexpr size_t kSaltBytes = 16;
constexpr size_t kHashBytes = 32;

// Two lowercase digits per byte, high nibble first: 0xA5 gives "a5".
std::string Hex(const unsigned char* p, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  s.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

// Accepts both cases, so stored hashes may be written in upper-case hex.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Odd length or any non-hex character fails. out is cleared first but may hold a partial result
// after a failure.
bool Unhex(std::string_view s, std::vector<unsigned char>& out) {
  if (s.size() % 2) return false;
  out.clear();
  for (size_t i = 0; i < s.size(); i += 2) {
    int hi = HexDigit(s[i]), lo = HexDigit(s[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out.push_back(static_cast<unsigned char>(hi * 16 + lo));
  }
  return true;
}

struct StoredHash {
  int iterations = 0;
  std::vector<unsigned char> salt, hash;
};

// next cuts off the text before the first '$' and reports whether a '$' was there. Scheme,
// iterations and salt must each be followed by '$', and the hash must be the last field, so a
// fifth field fails. "pbkdf2-sha256$100000$" plus 32 and 64 hex digits parses to 100000
// iterations, a 16-byte salt and a 32-byte hash.
std::optional<StoredHash> Parse(std::string_view s) {
  auto next = [&s](std::string_view& part) {
    size_t d = s.find('$');
    part = s.substr(0, d);
    s = d == std::string_view::npos ? std::string_view() : s.substr(d + 1);
    return d != std::string_view::npos;
  };
  std::string_view scheme, iter, salt, hash;
  if (!next(scheme) || scheme != kScheme || !next(iter) || !next(salt)) return std::nullopt;
  // At most 8 digits keeps the decimal sum at or below 99999999, well inside int, before the range
  // check.
  if (next(hash) || !s.empty() || iter.empty() || iter.size() > 8) return std::nullopt;
  StoredHash h;
  for (char c : iter) {
    if (c < '0' || c > '9') return std::nullopt;
    h.iterations = h.iterations * 10 + (c - '0');
  }
  if (h.iterations < kMinPasswordIterations || h.iterations > kMaxPasswordIterations) return std::nullopt;
  // A salt needs at least 8 bytes; the hash must be exactly 32.
  if (!Unhex(salt, h.salt) || h.salt.size() < 8 || !Unhex(hash, h.hash) || h.hash.size() != kHashBytes)
    return std::nullopt;
  return h;
}

// PBKDF2-HMAC-SHA-256 writing kHashBytes into out; false when OpenSSL reports failure.
bool Derive(std::string_view password, const std::vector<unsigned char>& salt, int iterations, unsigned char* out) {
  return PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                           static_cast<int>(salt.size()), iterations, EVP_sha256(), kHashBytes, out) == 1;
}

}  // namespace

std::string MakePasswordHash(std::string_view password, int iterations) {
  std::vector<unsigned char> salt(kSaltBytes);
  // Returns "" rather than hashing without a random salt.
  if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1) return "";
  unsigned char hash[kHashBytes];
  if (!Derive(password, salt, iterations, hash)) return "";
  // Written in the exact layout that Parse reads back.
  return std::string(kScheme) + "$" + std::to_string(iterations) + "$" + Hex(salt.data(), salt.size()) + "$" +
         Hex(hash, kHashBytes);
}

bool PasswordHashUsable(std::string_view stored) { return Parse(stored).has_value(); }

PasswordCheck CheckPassword(std::string_view stored, std::string_view password) {
  auto h = Parse(stored);
  if (!h) return PasswordCheck::Unusable;
  unsigned char hash[kHashBytes];
  if (!Derive(password, h->salt, h->iterations, hash)) return PasswordCheck::Unusable;
  // CRYPTO_memcmp takes the same time wherever the bytes differ.
  return CRYPTO_memcmp(hash, h->hash.data(), kHashBytes) == 0 ? PasswordCheck::Match : PasswordCheck::Mismatch;
}

// 16 random bytes as 32 lowercase hex characters, the length Touch requires.
std::string NewSessionId() {
  unsigned char b[16];
  if (RAND_bytes(b, sizeof b) != 1) return "";
  return Hex(b, sizeof b);
}

// A session stays alive while it is used at least every 30 minutes, but never longer than 24 hours
// after it was opened.
void SessionTable::Expire(int64_t nowMs) {
  for (auto it = sessions_.begin(); it != sessions_.end();)
    if (nowMs - it->second.usedMs > kSessionIdleMs || nowMs - it->second.createdMs > kSessionMaxMs)
      it = sessions_.erase(it);
    else
      ++it;
}

// Expiry runs first, so eviction from a full table picks among live sessions only; it removes the
// least recently used one. When the random source fails, only the expiry has happened.
std::string SessionTable::Open(int64_t nowMs) {
  Expire(nowMs);
  std::string id = NewSessionId();
  if (id.empty()) return id;
  if (sessions_.size() >= kMaxSessions) {
    auto oldest = sessions_.begin();
    for (auto it = sessions_.begin(); it != sessions_.end(); ++it)
      if (it->second.usedMs < oldest->second.usedMs) oldest = it;
    sessions_.erase(oldest);
  }
  // A new session counts as both created and used now.
  sessions_[id] = {nowMs, nowMs};
  return id;
}

bool SessionTable::Touch(std::string_view id, int64_t nowMs) {
  Expire(nowMs);
  // Ids of any other length, "" included, are refused before the lookup.
  if (id.size() != 32) return false;
  auto it = sessions_.find(id);
  if (it == sessions_.end()) return false;
  it->second.usedMs = nowMs;
  return true;
}

// The window starts at an address's first failure. Once it is 60 s old the entry is forgotten:
// five failures between 0 and 10 s block that address until 60 s.
bool LoginLimiter::Blocked(const std::string& address, int64_t nowMs) {
  auto it = entries_.find(address);
  if (it == entries_.end()) return false;
  if (nowMs - it->second.windowStartMs >= kFailureWindowMs) {
    entries_.erase(it);
    return false;
  }
  return it->second.failures >= kMaxFailures;
}

// Before a new address enters a full map, every finished window is removed; if none had finished,
// the entry with the oldest window start goes.
void LoginLimiter::Failed(const std::string& address, int64_t nowMs) {
  if (entries_.size() >= kMaxTrackedAddresses && !entries_.count(address)) {
    // Forget the windows that are over; if every one is still running, the oldest.
    for (auto it = entries_.begin(); it != entries_.end();)
      it = nowMs - it->second.windowStartMs >= kFailureWindowMs ? entries_.erase(it) : std::next(it);
    if (entries_.size() >= kMaxTrackedAddresses) {
      auto oldest = entries_.begin();
      for (auto it = entries_.begin(); it != entries_.end(); ++it)
        if (it->second.windowStartMs < oldest->second.windowStartMs) oldest = it;
      entries_.erase(oldest);
    }
  }
  Entry& e = entries_[address];
  // A fresh entry or one whose window has ended starts a new window at now, so the count restarts
  // rather than sliding.
  if (e.failures == 0 || nowMs - e.windowStartMs >= kFailureWindowMs) e = {nowMs, 0};
  ++e.failures;
}

// Returns the first pair whose undecoded name matches exactly and skips pairs without '='. A '%'
// not followed by two hex digits makes the result nothing, even when a later pair would match.
// "password=a%2Bb+c" gives "a+b c".
std::optional<std::string> FormField(std::string_view body, std::string_view name) {
  while (!body.empty()) {
    size_t amp = body.find('&');
    std::string_view pair = body.substr(0, amp);
    body = amp == std::string_view::npos ? std::string_view() : body.substr(amp + 1);
    size_t eq = pair.find('=');
    if (eq == std::string_view::npos || pair.substr(0, eq) != name) continue;
    std::string out;
    std::string_view v = pair.substr(eq + 1);
    for (size_t i = 0; i < v.size(); ++i) {
      if (v[i] == '+') {
        out += ' ';
      } else if (v[i] == '%') {
        int hi = i + 1 < v.size() ? HexDigit(v[i + 1]) : -1;
        int lo = i + 2 < v.size() ? HexDigit(v[i + 2]) : -1;
        if (hi < 0 || lo < 0) return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
      } else {
        out += v[i];
      }
    }
    return out;
  }
  return std::nullopt;
}

// Splits on ';', trims leading spaces and returns the first cookie with the exact name, undecoded.
// An absent cookie gives "", which Touch then refuses by its length.
std::string CookieValue(std::string_view header, std::string_view name) {
  while (!header.empty()) {
    size_t semi = header.find(';');
    std::string_view item = header.substr(0, semi);
    header = semi == std::string_view::npos ? std::string_view() : header.substr(semi + 1);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    size_t eq = item.find('=');
    if (eq != std::string_view::npos && item.substr(0, eq) == name) return std::string(item.substr(eq + 1));
  }
  return "";
}

int SetWebPasswordFromStdin(Works& w) {
  std::string password;
  if (!std::getline(std::cin, password)) {
    fprintf(stderr, "no password on standard input\n");
    return 1;
  }
  // A trailing CR from CRLF input is dropped before the 1 to 256 character check.
  if (!password.empty() && password.back() == '\r') password.pop_back();
  if (password.empty() || password.size() > 256) {
    fprintf(stderr, "the password must have 1 to 256 characters\n");
    return 1;
  }
  // The setup is read into w before the new hash is put into it and written back.
  readSetup(w);
  const std::string hash = MakePasswordHash(password);
  // Wipes the plain password as soon as it is hashed.
  OPENSSL_cleanse(password.data(), password.size());
  if (hash.empty()) {
    fprintf(stderr, "no random source for the salt\n");
    return 1;
  }
  w.webPanelPassword.set(hash);
  if (writeSetup(w) != 0) {
    fprintf(stderr, "could not write %s\n", kSetupPath);
    return 1;
  }
  platform::LogInfo("web panel password set");
  fprintf(stderr, "web panel password set\n");
  return 0;
}

}  // namespace remote
