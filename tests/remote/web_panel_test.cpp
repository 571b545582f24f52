// The web panel's server without a browser: a raw socket client speaks HTTP and
// WebSocket to the real server thread on a loopback port, against a screen in memory.
#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "core/setup.h"
#include "core/works.h"
#include "gfx/framebuffer.h"
#include "platform/log.h"
#include "remote/web_auth.h"
#include "remote/web_panel.h"
#include "remote/web_stream.h"
#include "support/free_port.h"
#include "support/web_client.h"
#include "support/temp_root.h"
#include "support/works_fixture.h"
#include "ui/remote_buttons.h"

using namespace remote;
using namespace webclient;

namespace {

// Searches only after a CRLF, so the status line never matches; the name match ignores case. The
// value runs up to the next CR, and the result is empty when the header is absent. Example:
// "\r\nLocation: /login\r\n" with "location" yields "/login".
std::string HeaderOf(const std::string& response, const std::string& name) {
  std::smatch m;
  std::regex re("\r\n" + name + ": ([^\r]*)", std::regex::icase);
  return std::regex_search(response, m, re) ? m[1].str() : "";
}

// Builds an unsigned little-endian value by starting at the highest byte and shifting left, so
// bytes 0x20 0x03 give 0x0320 = 800. The caller must make sure at + bytes lies within s.
uint32_t Le(const std::string& s, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(s[at + i]);
  return v;
}

// One rectangle of a screen message: position and size in pixels, plus its inflated pixels, four
// bytes each.
struct DecodedRect {
  int x, y, w, h;
  std::vector<uint8_t> rgba;
};
// Parses the binary screen message as the server sends it. Byte 0 is the kind (1), bytes 1 and 2
// hold the rectangle count. Each rectangle then has a 12-byte header (x, y, w, h as two bytes
// each, then a four-byte compressed length), followed by zlib data. A message that is too short or
// of another kind yields no rectangles.
std::vector<DecodedRect> DecodeScreen(const std::string& m) {
  std::vector<DecodedRect> out;
  if (m.size() < 3 || m[0] != 1) return out;
  const int n = static_cast<int>(Le(m, 1, 2));
  size_t at = 3;
  // Stops early if fewer than 12 bytes remain; the check at the end then reports the shortfall.
  for (int i = 0; i < n && at + 12 <= m.size(); ++i) {
    DecodedRect r{static_cast<int>(Le(m, at, 2)), static_cast<int>(Le(m, at + 2, 2)), static_cast<int>(Le(m, at + 4, 2)),
                  static_cast<int>(Le(m, at + 6, 2)), {}};
    const uint32_t len = Le(m, at + 8, 4);
    at += 12;
    r.rgba.resize(static_cast<size_t>(r.w) * r.h * 4);
    uLongf outLen = r.rgba.size();
    // The zlib data must inflate to exactly w*h*4 bytes, which catches a size that disagrees with
    // the header.
    EXPECT_EQ(uncompress(r.rgba.data(), &outLen, reinterpret_cast<const Bytef*>(m.data() + at), len), Z_OK);
    EXPECT_EQ(outLen, r.rgba.size());
    at += len;
    out.push_back(std::move(r));
  }
  // Each byte of the message must belong to some rectangle, with nothing left over.
  EXPECT_EQ(at, m.size());
  return out;
}

// The rectangle's pixels equal the screen's.
bool MatchesScreen(FrameBuffer* fb, const DecodedRect& r) {
  // Held so the drawing side cannot change the screen in the middle of the comparison.
  std::lock_guard l(fb->drawMutex);
  for (int y = 0; y < r.h; ++y)
    for (int x = 0; x < r.w; ++x) {
      const uint8_t* s = fb->screen + (r.y + y) * fb->lineLength + (r.x + x) * 4;
      const uint8_t* d = &r.rgba[(static_cast<size_t>(y) * r.w + x) * 4];
      // The screen holds blue, green, red in bytes 0 to 2, while the message carries red, green,
      // blue and an opaque alpha. So the first and third bytes swap.
      if (d[0] != s[2] || d[1] != s[1] || d[2] != s[0] || d[3] != 255) return false;
    }
  return true;
}

// Fills the rectangle with x1 and y1 exclusive, using v, v+1 and v+2 in the first three bytes; the
// fourth byte is left as it was. Realizing just that rectangle is what lets the server see it as
// changed.
void Paint(FrameBuffer* fb, int x0, int y0, int x1, int y1, uint8_t v) {
  std::lock_guard l(fb->drawMutex);
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      uint8_t* p = fb->drawBuffer + y * fb->lineLength + x * 4;
      p[0] = v;
      p[1] = static_cast<uint8_t>(v + 1);
      p[2] = static_cast<uint8_t>(v + 2);
    }
  fbRealizeRects(fb, {gfx::Rect{x0, y0, x1, y1}});
}

// Also counts ".", ".." and the directory's own descriptor. The tests only compare two counts, so
// that offset cancels.
int OpenFds() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d)) ++n;
    closedir(d);
  }
  return n;
}

class WebPanelServer : public ::testing::Test {
 protected:
  // Paints a known picture before the server starts, so the first frame can be checked against it.
  // An empty password lets panels connect without logging in. The port is picked free beforehand
  // and passed in.
  void Start(const std::string& password = "", const std::string& address = "127.0.0.1") {
    fb = gfx::fbCreateInMemory(800, 480, 4);
    Paint(fb, 0, 0, 800, 480, 30);
    w->fb = fb;
    w->running = 1;
    w->setup->set(setuppos::EnableWebPanel, '1');
    port = FreeTcpPort();
    w->webPanelPort = static_cast<uint16_t>(port);
    w->webPanelAddress.set(address);
    w->webPanelPassword.set(password);
    thread = std::thread([this] { WebPanel(*w); });
  }
  bool Listening() {
    // Retries until a plain TCP connect succeeds, which shows the server thread has bound its
    // port.
    return WaitUntil([&] {
      int fd = Connect(port);
      if (fd >= 0) close(fd);
      return fd >= 0;
    });
  }
  // Returns the 32-hex session id from the Set-Cookie header, or empty when log-in failed.
  std::string LogIn(const std::string& pw) {
    std::string r = PostLogin(port, "password=" + pw);
    std::smatch m;
    std::string cookie = HeaderOf(r, "set-cookie");
    return std::regex_search(cookie, m, std::regex("^paxion_session=([0-9a-f]{32});")) ? m[1].str() : "";
  }
  void TearDown() override {
    // The server thread watches running. It must be joined before the frame buffer it reads is
    // released.
    w->running = 0;
    if (thread.joinable()) thread.join();
    if (fb) gfx::fbRelease(fb);
    // The held-button state is shared by all tests, so it is cleared to keep one test's presses
    // out of the next.
    SetRemoteButtons(0);
  }
  TempRoot root;
  TestWorks w;
  FrameBuffer* fb = nullptr;
  int port = 0;
  std::thread thread;
};

// A quick hash: the iteration count is part of the stored text.
const std::string kPassword = "se cret&1";
// The form encoding of kPassword: the space becomes '+' and '&' becomes %26, so the server's form
// decoding is exercised.
const std::string kPasswordForm = "se+cret%261";

TEST_F(WebPanelServer, LogInSessionsAndHeaders) {
  Start(MakePasswordHash(kPassword, 1000));
  ASSERT_TRUE(Listening());
  std::string r = Get(port, "/");
  EXPECT_EQ(Status(r), 303);
  EXPECT_EQ(HeaderOf(r, "location"), "/login");
  r = Get(port, "/login");
  EXPECT_EQ(Status(r), 200);
  EXPECT_NE(HeaderOf(r, "content-security-policy").find("frame-ancestors 'none'"), std::string::npos);
  EXPECT_EQ(HeaderOf(r, "x-content-type-options"), "nosniff");
  EXPECT_EQ(Status(Get(port, "/no-such-file")), 404);
  EXPECT_EQ(Status(Get(port, "/panel.js")), 200);

  r = PostLogin(port, "password=wrong");
  EXPECT_EQ(Status(r), 303);
  EXPECT_EQ(HeaderOf(r, "location"), "/login?failed=1");
  r = PostLogin(port, "password=" + kPasswordForm);
  EXPECT_EQ(Status(r), 303);
  EXPECT_EQ(HeaderOf(r, "location"), "/");
  const std::string cookie = HeaderOf(r, "set-cookie");
  EXPECT_TRUE(std::regex_match(cookie, std::regex("paxion_session=[0-9a-f]{32}; HttpOnly; SameSite=Strict; Path=/")))
      << cookie;
  // "paxion_session=" is 15 characters, so this takes the 32-hex id.
  const std::string id = cookie.substr(15, 32);
  r = Get(port, "/", id);
  EXPECT_EQ(Status(r), 200);
  EXPECT_NE(HeaderOf(r, "content-security-policy").find("script-src 'self'"), std::string::npos);
  // An id of the right form that the server never issued is treated as no session.
  EXPECT_EQ(Status(Get(port, "/", std::string(32, 'a'))), 303);
}

TEST_F(WebPanelServer, LogInRateLimitPerAddress) {
  Start(MakePasswordHash(kPassword, 1000));
  ASSERT_TRUE(Listening());
  // Each wrong password before the limit still gets the normal redirect rather than a refusal.
  for (int i = 0; i < kMaxFailures; ++i) EXPECT_EQ(Status(PostLogin(port, "password=no")), 303) << i;
  // The sixth try in the minute is refused, even with the right password.
  EXPECT_EQ(Status(PostLogin(port, "password=" + kPasswordForm)), 429);
  EXPECT_TRUE(platform::Captured(platform::LogKind::Error, "too many failures"));
}

TEST_F(WebPanelServer, UpgradeNeedsSessionAndOwnOrigin) {
  Start(MakePasswordHash(kPassword, 1000));
  ASSERT_TRUE(Listening());
  const std::string id = LogIn(kPasswordForm);
  ASSERT_FALSE(id.empty());
  const std::string own = "http://127.0.0.1:" + std::to_string(port);
  struct Case {
    const char* name;
    std::string cookie, origin, path;
    bool accepted;
  };
  // An Origin other than the server's own scheme, host and port is refused. A missing Origin is
  // accepted.
  const Case cases[] = {
      {"no session", "", own, "/ws", false},
      {"made-up session", std::string(32, 'f'), own, "/ws", false},
      {"foreign origin", id, "http://evil.example", "/ws", false},
      {"other port", id, "http://127.0.0.1:1", "/ws", false},
      {"other path", id, own, "/other", false},
      {"own origin", id, own, "/ws", true},
      {"no origin", id, "", "/ws", true},
  };
  for (const Case& c : cases) {
    WsClient ws;
    EXPECT_EQ(ws.Open(port, c.cookie, c.origin, c.path), c.accepted) << c.name << " status " << ws.status;
    if (!c.accepted) continue;
    // Opcode 1 is a text frame; the first one must be the hello naming the screen size.
    auto hello = ws.NextOf(1);
    ASSERT_TRUE(hello) << c.name;
    EXPECT_EQ(*hello, HelloMessage(800, 480));
  }
  // Frames sent before (and instead of) a log-in reach nothing.
  WsClient early;
  // Fails because a password is set and no cookie is sent. The frame written afterwards must not
  // press anything.
  EXPECT_FALSE(early.Open(port));
  early.Send("down 1");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(RemoteButtonsHeld(), 0);
}

TEST_F(WebPanelServer, StreamsWholeScreenThenChanges) {
  Start();
  ASSERT_TRUE(Listening());
  WsClient ws;
  ASSERT_TRUE(ws.Open(port));
  // Text hello first, then a binary frame (opcode 2) with the whole 800x480 screen as one
  // rectangle.
  ASSERT_EQ(ws.NextOf(1), HelloMessage(800, 480));
  auto first = ws.NextOf(2);
  ASSERT_TRUE(first);
  auto rects = DecodeScreen(*first);
  ASSERT_EQ(rects.size(), 1u);
  EXPECT_EQ(rects[0].w, 800);
  EXPECT_EQ(rects[0].h, 480);
  EXPECT_TRUE(MatchesScreen(fb, rects[0]));

  // A full-screen realize with one small change sends just that change.
  {
    std::lock_guard l(fb->drawMutex);
    // Changes the blue byte of pixel (200,100); (100*800+200)*4 assumes four bytes per pixel and a
    // line of 800 pixels.
    fb->drawBuffer[(100 * 800 + 200) * 4] = 7;
    fbRealize(fb);
  }
  auto next = ws.NextOf(2);
  ASSERT_TRUE(next);
  rects = DecodeScreen(*next);
  ASSERT_EQ(rects.size(), 1u);
  EXPECT_EQ(rects[0].x, 200);
  EXPECT_EQ(rects[0].y, 100);
  EXPECT_EQ(rects[0].w * rects[0].h, 1);
  EXPECT_TRUE(MatchesScreen(fb, rects[0]));
}

TEST_F(WebPanelServer, PressesAreReleasedWhenThePanelGoes) {
  Start();
  ASSERT_TRUE(Listening());
  WsClient a, b;
  ASSERT_TRUE(a.Open(port));
  ASSERT_TRUE(b.Open(port));
  ASSERT_TRUE(a.NextOf(1));
  ASSERT_TRUE(b.NextOf(1));
  // Button n maps to bit n-1, so buttons 2 and 6 give 0x22. Each panel's presses are kept together
  // in one mask.
  a.Send("down 2");
  b.Send("down 6");
  EXPECT_TRUE(WaitUntil([] { return RemoteButtonsHeld() == 0x22; }));
  b.Send("up 6");
  EXPECT_TRUE(WaitUntil([] { return RemoteButtonsHeld() == 0x02; }));
  // Unknown messages change nothing and keep the panel open.
  a.Send("down 7");
  a.Send("press 1");
  b.Send("down 4");
  // Button 4 from b adds 0x08 to a's 0x02; "down 7" and "press 1" leave the mask unchanged.
  EXPECT_TRUE(WaitUntil([] { return RemoteButtonsHeld() == 0x0A; }));
  EXPECT_TRUE(WaitUntil([] { return platform::Captured(platform::LogKind::Error, "unknown message"); }));
  // The connection drops with buttons 2 and 4 held: both are released.
  close(a.fd);
  a.fd = -1;
  close(b.fd);
  b.fd = -1;
  EXPECT_TRUE(WaitUntil([] { return RemoteButtonsHeld() == 0; }));
}

TEST_F(WebPanelServer, OversizedOrFragmentedMessagesClose) {
  Start();
  ASSERT_TRUE(Listening());
  // First pass sends a 200-byte text frame; second pass sends a text frame without its final bit.
  for (int fragmented = 0; fragmented < 2; ++fragmented) {
    WsClient ws;
    ASSERT_TRUE(ws.Open(port));
    ASSERT_TRUE(ws.NextOf(1));
    if (fragmented)
      ws.Send("down", 1, false);
    else
      ws.Send(std::string(200, 'x'));
    // The server ends the connection (with "message too big" where it gets to say so).
    bool closed = false;
    while (auto m = ws.Next()) {
      // Opcode 8 is a close frame; its first two payload bytes are the close code in big-endian
      // order, here 1009.
      if (m->first != 8) continue;
      ASSERT_GE(m->second.size(), 2u);
      EXPECT_EQ(static_cast<uint8_t>(m->second[0]) * 256 + static_cast<uint8_t>(m->second[1]), 1009);
    }
    char c;
    // recv returning 0 without blocking means the server has shut the connection.
    closed = recv(ws.fd, &c, 1, MSG_DONTWAIT) == 0;
    EXPECT_TRUE(closed) << fragmented;
  }
  EXPECT_TRUE(platform::Captured(platform::LogKind::Error, "oversized or fragmented"));
  EXPECT_EQ(RemoteButtonsHeld(), 0);
}

TEST_F(WebPanelServer, FifthPanelIsTurnedAway) {
  Start();
  ASSERT_TRUE(Listening());
  // Fills every panel slot, so the next upgrade still succeeds but gets a busy text and a close
  // frame with kCloseBusy.
  WsClient panels[kMaxPanels];
  for (WsClient& p : panels) {
    ASSERT_TRUE(p.Open(port));
    ASSERT_TRUE(p.NextOf(1));
  }
  WsClient fifth;
  ASSERT_TRUE(fifth.Open(port));
  EXPECT_EQ(fifth.NextOf(1), "{\"type\":\"busy\"}");
  auto close = fifth.NextOf(8);
  ASSERT_TRUE(close);
  EXPECT_EQ(static_cast<uint8_t>((*close)[0]) * 256 + static_cast<uint8_t>((*close)[1]), kCloseBusy);
}

TEST_F(WebPanelServer, ReconnectsLeaveNoDescriptors) {
  Start();
  ASSERT_TRUE(Listening());
  {
    // Waiting for "panel closed" after this panel goes makes sure it was fully released before the
    // baseline count.
    WsClient warm;  // the first panel's one-time allocations
    ASSERT_TRUE(warm.Open(port));
    ASSERT_TRUE(warm.NextOf(2));
  }
  ASSERT_TRUE(WaitUntil([] { return platform::Captured(platform::LogKind::Info, "panel closed"); }));
  const int before = OpenFds();
  for (int i = 0; i < 200; ++i) {
    WsClient ws;
    ASSERT_TRUE(ws.Open(port)) << i;
    // Half the clients read the hello before leaving and half leave at once, covering both ways a
    // panel can end.
    if (i % 2) ws.NextOf(1);
  }
  EXPECT_TRUE(WaitUntil([&] { return OpenFds() <= before; })) << OpenFds() << " open, " << before << " before";
}

// A panel that never reads: the drawing side never waits for it, and another panel
// still gets the newest screen.
TEST_F(WebPanelServer, ClientThatNeverReadsHoldsNothingUp) {
  Start();
  ASSERT_TRUE(Listening());
  WsClient stuck, live;
  ASSERT_TRUE(stuck.Open(port));
  int small = 4096;
  // A small receive buffer makes the server's writes to this panel back up quickly.
  setsockopt(stuck.fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  ASSERT_TRUE(live.Open(port));
  // The value wraps as uint8_t, so each pass differs from the one before over the whole area.
  for (int i = 0; i < 300; ++i) Paint(fb, 0, 0, 800, 400, static_cast<uint8_t>(i * 7));  // every pixel changes
  // The last change marks the newest picture; the live panel must get a rectangle that covers it
  // and matches the screen.
  Paint(fb, 10, 10, 20, 20, 99);
  // The live panel catches up to the very last picture.
  EXPECT_TRUE(WaitUntil([&] {
    auto m = live.NextOf(2, 500);
    if (!m) return false;
    for (const auto& r : DecodeScreen(*m))
      if (r.x <= 10 && r.y <= 10 && r.x + r.w >= 20 && r.y + r.h >= 20 && MatchesScreen(fb, r)) return true;
    return false;
  }));
}

TEST_F(WebPanelServer, OpenAddressWithoutPasswordIsRefused) {
  Start("", "0.0.0.0");
  // Joining without clearing running works only because the server refuses an open address with no
  // password and returns.
  thread.join();  // the thread ends by itself
  EXPECT_TRUE(platform::Captured(platform::LogKind::Error, "needs a password"));
}

TEST_F(WebPanelServer, GarbagePasswordRefusesEveryLogIn) {
  // Neither an empty password nor one equal to the hash's prefix may get in.
  Start("pbkdf2-sha256$1$zz$");
  ASSERT_TRUE(Listening());
  EXPECT_EQ(HeaderOf(PostLogin(port, "password="), "location"), "/login?failed=1");
  EXPECT_EQ(HeaderOf(PostLogin(port, "password=pbkdf2-sha256"), "location"), "/login?failed=1");
  EXPECT_TRUE(platform::Captured(platform::LogKind::Error, "not a usable hash"));
}

TEST(WebAuth, PasswordHashes) {
  const std::string h = MakePasswordHash("pw", 1000);
  // Stored form: scheme, iteration count, 32-hex salt and 64-hex SHA-256 result, separated by '$'.
  EXPECT_TRUE(std::regex_match(h, std::regex("pbkdf2-sha256\\$1000\\$[0-9a-f]{32}\\$[0-9a-f]{64}"))) << h;
  EXPECT_NE(h, MakePasswordHash("pw", 1000));  // salted
  EXPECT_EQ(CheckPassword(h, "pw"), PasswordCheck::Match);
  EXPECT_EQ(CheckPassword(h, "pW"), PasswordCheck::Mismatch);
  EXPECT_EQ(CheckPassword(h, ""), PasswordCheck::Mismatch);
  const std::string salt(32, 'a'), hash(64, 'b');
  // Each is refused as unusable: a missing part, an extra '$', another digest, too few, too many
  // or negative iterations, a short hash, or a salt that is not hex.
  for (const std::string& bad :
       {std::string(""), std::string("hunter2"), "pbkdf2-sha256$1000$" + salt, "pbkdf2-sha256$1000$" + salt + "$" + hash + "$",
        "pbkdf2-sha1$1000$" + salt + "$" + hash, "pbkdf2-sha256$10$" + salt + "$" + hash,
        "pbkdf2-sha256$99999999999$" + salt + "$" + hash, "pbkdf2-sha256$1000$" + salt + "$" + hash.substr(2),
        "pbkdf2-sha256$1000$xyz$" + hash, "pbkdf2-sha256$-1000$" + salt + "$" + hash})
    EXPECT_EQ(CheckPassword(bad, "pw"), PasswordCheck::Unusable) << bad;
}

TEST(WebAuth, FormCookieAndSessions) {
  // '+' and %XX escapes are decoded. A truncated or non-hex escape, or an absent field, gives
  // nullopt, while a present empty field gives "".
  EXPECT_EQ(FormField("password=a%20b+c%26", "password"), "a b c&");
  EXPECT_EQ(FormField("x=1&password=", "password"), "");
  EXPECT_EQ(FormField("password=%4", "password"), std::nullopt);
  EXPECT_EQ(FormField("password=%zz", "password"), std::nullopt);
  EXPECT_EQ(FormField("pass=1", "password"), std::nullopt);
  EXPECT_EQ(CookieValue("a=1; paxion_session=abc; b=2", "paxion_session"), "abc");
  // The cookie name must match whole, not as a suffix.
  EXPECT_EQ(CookieValue("xpaxion_session=abc", "paxion_session"), "");

  SessionTable t;
  const std::string id = t.Open(0);
  // The idle limit counts from the last touch: 2*idle-2 is only idle-1 after the previous one, but
  // 3*idle is idle+2 later.
  EXPECT_TRUE(t.Touch(id, kSessionIdleMs - 1));
  EXPECT_TRUE(t.Touch(id, 2 * kSessionIdleMs - 2));
  EXPECT_FALSE(t.Touch(id, 3 * kSessionIdleMs));  // idle too long
  const std::string again = t.Open(0);
  // Touching every half idle period keeps the session alive until its total age passes
  // kSessionMaxMs.
  for (int64_t now = 0; now < kSessionMaxMs; now += kSessionIdleMs / 2) ASSERT_TRUE(t.Touch(again, now));
  EXPECT_FALSE(t.Touch(again, kSessionMaxMs + 1));  // used all along, but too old
  // Opening past kMaxSessions keeps the table at the cap instead of growing.
  for (size_t i = 0; i < kMaxSessions + 5; ++i) t.Open(static_cast<int64_t>(i));
  EXPECT_EQ(t.Size(), kMaxSessions);

  LoginLimiter l;
  // Failures are counted per address: "a" is blocked after kMaxFailures, "b" is not, and the block
  // lifts once the window has passed.
  for (int i = 0; i < kMaxFailures; ++i) {
    EXPECT_FALSE(l.Blocked("a", i));
    l.Failed("a", i);
  }
  EXPECT_TRUE(l.Blocked("a", 100));
  EXPECT_FALSE(l.Blocked("b", 100));
  EXPECT_FALSE(l.Blocked("a", kFailureWindowMs + 1));
}

TEST(WebStream, JsonTexts) {
  EXPECT_EQ(JsonString("a\"b\\c\nd\x01"), "\"a\\\"b\\\\c\\nd\\u0001\"");
  EXPECT_EQ(JsonString("40m \xC2\xB0" "C"), "\"40m \xC2\xB0" "C\"");
  EXPECT_EQ(JsonString("bad \xFF byte"), "\"bad \\ufffd byte\"");
  // Six labels, with empty ones kept as "" so that positions line up with the buttons.
  const std::string labels[6] = {"TUNE\nAUTO", "", "x", "", "", "\"q\""};
  EXPECT_EQ(LabelsMessage(labels), "{\"type\":\"labels\",\"labels\":[\"TUNE\\nAUTO\",\"\",\"x\",\"\",\"\",\"\\\"q\\\"\"]}");
}

}  // namespace
