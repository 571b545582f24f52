#pragma once
// The web panel's log-in: the stored password hash, the sessions, the limit on failed
// log-ins and the small text helpers around them. No I/O except the random source
// and the clock the caller passes in.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

struct Works;

namespace remote {

// "pbkdf2-sha256$ITER$SALT_HEX$HASH_HEX": PBKDF2-HMAC-SHA-256, 16 bytes of salt, 32
// bytes of hash.
constexpr int kPasswordIterations = 100000;
constexpr int kMinPasswordIterations = 1000;
constexpr int kMaxPasswordIterations = 10000000;
// Hashes password with a fresh salt; "" when the random source fails.
std::string MakePasswordHash(std::string_view password, int iterations = kPasswordIterations);

enum class PasswordCheck { Match, Mismatch, Unusable };
// Unusable: stored is not a hash this program writes (garbage in the setup file).
PasswordCheck CheckPassword(std::string_view stored, std::string_view password);
bool PasswordHashUsable(std::string_view stored);

// 32 hex characters from the system's random source; "" when it fails.
std::string NewSessionId();

// Sessions: an id is good until it has not been used for kSessionIdleMs, and for
// kSessionMaxMs at most.
constexpr int64_t kSessionIdleMs = 30 * 60 * 1000;
constexpr int64_t kSessionMaxMs = 24 * 60 * 60 * 1000;
constexpr size_t kMaxSessions = 32;
class SessionTable {
 public:
  // A new session; the oldest is dropped when the table is full. "" on failure.
  std::string Open(int64_t nowMs);
  // True when id is a live session; marks it used.
  bool Touch(std::string_view id, int64_t nowMs);
  size_t Size() const { return sessions_.size(); }

 private:
  struct Session {
    int64_t createdMs, usedMs;
  };
  void Expire(int64_t nowMs);
  std::map<std::string, Session, std::less<>> sessions_;
};

// At most kMaxFailures failed log-ins per address within kFailureWindowMs.
constexpr int kMaxFailures = 5;
constexpr int64_t kFailureWindowMs = 60 * 1000;
constexpr size_t kMaxTrackedAddresses = 256;
class LoginLimiter {
 public:
  bool Blocked(const std::string& address, int64_t nowMs);
  void Failed(const std::string& address, int64_t nowMs);

 private:
  struct Entry {
    int64_t windowStartMs = 0;
    int failures = 0;
  };
  std::map<std::string, Entry> entries_;
};

// The value of field `name` in an application/x-www-form-urlencoded body, decoded
// ('+' as space, %XX); nothing when absent or malformed.
std::optional<std::string> FormField(std::string_view body, std::string_view name);
// The value of cookie `name` in a Cookie header; "" when absent.
std::string CookieValue(std::string_view header, std::string_view name);

// Reads one line from standard input as the new password, hashes it and writes it
// into setup.txt through the storage writer. Returns the process exit code.
int SetWebPasswordFromStdin(Works& works);

}  // namespace remote
