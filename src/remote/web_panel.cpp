/*
 * Serves the web panel over HTTP and WebSocket with libwebsockets on one thread. HttpCallback
 * checks the Host header, takes the log-in form (a POST to /login, gathered in HttpData and judged
 * by Login), gives the index page only to a valid session, and serves the built-in assets. A
 * WebSocket on /ws must pass the origin, host and session checks. It then becomes a Panel in
 * Server::panels and is sent a hello, the button labels, the status line and screen updates, one
 * message per writeable callback. Its "down k" and "up k" texts set held buttons, and the union of
 * every panel's held bits goes to SetRemoteButtons. OnPoll runs every 25 ms while panels are open
 * and every 500 ms otherwise. It polls the mirror, refreshes the texts, closes idle panels and
 * asks for writes.
 */
#include "remote/web_panel.h"

#include <libwebsockets.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/setup.h"
#include "core/threads.h"
#include "core/works.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "remote/web_assets.h"
#include "remote/web_auth.h"
#include "remote/web_stream.h"
#include "ui/remote_buttons.h"

using namespace platform;

namespace remote {

namespace {

// Added to every response Respond writes. The policy limits scripts, styles and connections to
// this server, allows images from it or from data and blob URLs, and forbids framing.
constexpr const char* kSecurityHeaders[][2] = {
    {"content-security-policy:",
     "default-src 'self'; img-src 'self' data: blob:; connect-src 'self'; script-src 'self'; style-src 'self'; "
     "frame-ancestors 'none'; form-action 'self'; base-uri 'none'"},
    {"x-content-type-options:", "nosniff"},
    {"cache-control:", "no-store"},
    {"referrer-policy:", "no-referrer"},
};
constexpr const char* kCookieName = "paxion_session";
constexpr unsigned kTooManyRequests = 429;  // not among the library's status names
constexpr int kPollUs = 25000;           // screen and text poll while a panel is open
constexpr int kIdleWakeUs = 500000;      // with no panel open
constexpr int kTextEveryPolls = 10;      // labels and status line: every 250 ms
constexpr int kBadInputLogEveryMs = 10000;

// One open WebSocket.
struct Panel {
  lws* wsi = nullptr;
  std::string session;
  // Bit k-1 is set while button k is down on this panel.
  uint8_t held = 0;  // buttons this panel holds down
  bool busy = false;  // the fifth: told so, then closed
  // For a busy panel this marks that the busy notice has gone out.
  bool helloSent = false;
  // Compared with mirror.seq() to tell whether this panel needs a screen update.
  uint64_t screenSeq = 0;  // mirror number this panel's screen matches
  // The Server versions of labels and status last sent to this panel.
  uint64_t labelsSent = 0, statusSent = 0;
  int64_t lastInputMs = 0;
  // Starts one interval in the past so the first bad input is logged at once.
  int64_t lastBadLogMs = -kBadInputLogEveryMs;
  // Nonzero: close with this code at the next writeable callback.
  int closeCode = 0;
};

// Per HTTP connection (lws keeps this record zeroed for us).
struct HttpData {
  // One byte more than kMaxLoginBody; the body callback truncates, so bodyLen never exceeds
  // kMaxLoginBody.
  char body[kMaxLoginBody + 1];
  int bodyLen;
  bool tooBig;
};

struct WsData {
  Panel* panel;
};

struct Server {
  explicit Server(Works& works) : w(works) {}
  Works& w;
  lws_context* context = nullptr;
  bool needPassword = false;
  std::string password;  // the stored hash text
  std::vector<std::string> hosts;  // the Host values this server answers to ("" = any)
  SessionTable sessions;
  LoginLimiter limiter;
  ScreenMirror mirror;
  std::vector<Panel*> panels;
  // labelsVersion and statusVersion go up only when these texts change; each panel compares them
  // with what it was sent.
  std::string labels[6];
  std::string status;
  uint64_t labelsVersion = 0, statusVersion = 0;
  int polls = 0;
  // True while OnPoll runs at the fast rate for open panels.
  bool polling = false;
  lws_sorted_usec_list_t sul{};
  // The last screen message, shared by panels that were at the same number.
  uint64_t cacheFrom = ~0ull, cacheTo = 0;
  std::vector<uint8_t> cache;
};

Server* g_server = nullptr;  // the panel thread's own, for the lws callbacks
void OnPoll(lws_sorted_usec_list_t* sul);

// "" when the header is absent or longer than 4096 bytes; the copy is cut at its first NUL.
std::string Header(lws* wsi, lws_token_indexes h) {
  const int n = lws_hdr_total_length(wsi, h);
  if (n <= 0 || n > 4096) return "";
  std::string s(static_cast<size_t>(n) + 1, '\0');
  if (lws_hdr_copy(wsi, s.data(), n + 1, h) < 0) return "";
  s.resize(strlen(s.c_str()));
  return s;
}

std::string PeerAddress(lws* wsi) {
  char b[64] = "";
  lws_get_peer_simple(wsi, b, sizeof b);
  return b;
}

// An empty entry accepts any Host. Otherwise the header must equal an entry exactly, port
// included, such as "localhost:8080".
bool HostAllowed(const Server& s, const std::string& host) {
  for (const std::string& h : s.hosts)
    if (h.empty() || h == host) return true;
  return false;
}

// The origin (if any) must be this very server as the browser reached it.
bool OriginAllowed(const Server& s, lws* wsi) {
  const std::string host = Header(wsi, WSI_TOKEN_HOST);
  if (!HostAllowed(s, host)) return false;
  const std::string origin = Header(wsi, WSI_TOKEN_ORIGIN);
  return origin.empty() || origin == "http://" + host;
}

// Without a password every request counts as valid and id is left alone. With one, a successful
// Touch also restarts the session's idle time.
bool SessionValid(Server& s, lws* wsi, std::string* id = nullptr) {
  if (!s.needPassword) return true;
  const std::string v = CookieValue(Header(wsi, WSI_TOKEN_HTTP_COOKIE), kCookieName);
  if (!s.sessions.Touch(v, NowMs())) return false;
  if (id) *id = v;
  return true;
}

// Writes a whole response: status, type, the security headers, any extra header
// lines, and body. Returns what the HTTP callback should return.
int Respond(lws* wsi, unsigned status, const char* mime, const void* body, size_t size,
            const std::vector<std::pair<std::string, std::string>>& extra = {}) {
  // LWS_PRE bytes of headroom, 2048 for the headers, then room for the body.
  std::vector<unsigned char> buf(LWS_PRE + 2048 + size);
  unsigned char* start = buf.data() + LWS_PRE;
  unsigned char* p = start;
  unsigned char* end = start + 2048;
  if (lws_add_http_common_headers(wsi, status, mime, size, &p, end)) return 1;
  for (const auto& h : kSecurityHeaders)
    if (lws_add_http_header_by_name(wsi, reinterpret_cast<const unsigned char*>(h[0]),
                                    reinterpret_cast<const unsigned char*>(h[1]), static_cast<int>(strlen(h[1])),
                                    &p, end))
      return 1;
  for (const auto& [name, value] : extra)
    if (lws_add_http_header_by_name(wsi, reinterpret_cast<const unsigned char*>(name.c_str()),
                                    reinterpret_cast<const unsigned char*>(value.data()),
                                    static_cast<int>(value.size()), &p, end))
      return 1;
  if (lws_finalize_write_http_header(wsi, start, &p, end)) return 1;
  if (size) {
    // The body reuses the start of the buffer, because the headers have already been written out.
    unsigned char* b = buf.data() + LWS_PRE;
    memcpy(b, body, size);
    if (lws_write(wsi, b, size, LWS_WRITE_HTTP_FINAL) != static_cast<int>(size)) return 1;
  }
  // -1 closes the connection when the library says the transaction should end; 0 keeps it for the
  // next request.
  return lws_http_transaction_completed(wsi) ? -1 : 0;
}

int Redirect(lws* wsi, const char* to, const std::string& cookie = "") {
  std::vector<std::pair<std::string, std::string>> extra = {{"location:", to}};
  if (!cookie.empty())
    extra.push_back({"set-cookie:", std::string(kCookieName) + "=" + cookie + "; HttpOnly; SameSite=Strict; Path=/"});
  return Respond(wsi, HTTP_STATUS_SEE_OTHER, "text/plain", "", 0, extra);
}

int Page(lws* wsi, unsigned status, const char* text) {
  const std::string html = std::string("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>paxion</title>"
                                       "</head><body><p>") +
                           text + "</p></body></html>";
  return Respond(wsi, status, "text/html; charset=utf-8", html.data(), html.size());
}

int Asset(lws* wsi, const char* path) {
  const WebAsset* a = FindWebAsset(path);
  if (!a) return Page(wsi, HTTP_STATUS_NOT_FOUND, "Not found.");
  return Respond(wsi, HTTP_STATUS_OK, a->mime, a->data, a->size);
}

// The limit is checked first, so a blocked address gets 429 even with the right password. An
// oversized body is refused without counting as a failure. A missing field or an unusable stored
// hash counts as a failure, as a wrong password does.
int Login(Server& s, lws* wsi, const HttpData& d) {
  const std::string peer = PeerAddress(wsi);
  const int64_t now = NowMs();
  if (s.limiter.Blocked(peer, now)) {
    LogError("web panel: log-in from %s refused: too many failures", peer.c_str());
    return Page(wsi, kTooManyRequests, "Too many failed log-ins. Wait a minute and try again.");
  }
  if (d.tooBig) return Page(wsi, HTTP_STATUS_REQ_ENTITY_TOO_LARGE, "Request too large.");
  // With no password set there is nothing to log in to.
  if (!s.needPassword) return Redirect(wsi, "/");
  const auto given = FormField(std::string_view(d.body, static_cast<size_t>(d.bodyLen)), "password");
  const PasswordCheck c = given ? CheckPassword(s.password, *given) : PasswordCheck::Mismatch;
  if (c == PasswordCheck::Match) {
    const std::string id = s.sessions.Open(now);
    if (id.empty()) return Page(wsi, HTTP_STATUS_INTERNAL_SERVER_ERROR, "No random source.");
    LogInfo("web panel: log-in from %s", peer.c_str());
    return Redirect(wsi, "/", id);
  }
  if (c == PasswordCheck::Unusable)
    LogError("web panel: log-in from %s refused: WebPanelPassword is not a usable hash (set it with "
             "paxion --set-web-password)", peer.c_str());
  else
    LogInfo("web panel: wrong password from %s", peer.c_str());
  s.limiter.Failed(peer, now);
  return Redirect(wsi, "/login?failed=1");
}

int HttpCallback(lws* wsi, lws_callback_reasons reason, void* user, void* in, size_t len) {
  Server* s = g_server;
  auto* d = static_cast<HttpData*>(user);
  switch (reason) {
    case LWS_CALLBACK_HTTP: {
      if (!s || !d) return -1;
      // The path is read up to its NUL, at most len bytes, or 1024 when len is 0.
      const std::string path(static_cast<const char*>(in), strnlen(static_cast<const char*>(in), len ? len : 1024));
      if (!HostAllowed(*s, Header(wsi, WSI_TOKEN_HOST))) return Page(wsi, HTTP_STATUS_FORBIDDEN, "Unknown host.");
      // A POST is accepted only for /login. Returning 0 lets the body arrive through HTTP_BODY
      // callbacks into the HttpData reset here.
      if (lws_hdr_total_length(wsi, WSI_TOKEN_POST_URI) > 0) {
        if (path != "/login") return Page(wsi, HTTP_STATUS_NOT_FOUND, "Not found.");
        d->bodyLen = 0;
        d->tooBig = false;
        return 0;  // the body follows
      }
      if (lws_hdr_total_length(wsi, WSI_TOKEN_GET_URI) <= 0)
        return Page(wsi, HTTP_STATUS_METHOD_NOT_ALLOWED, "Method not allowed.");
      // Without a valid session the index redirects to /login, which redirects back to / when no
      // password is set.
      if (path == "/" || path == "/index.html")
        return SessionValid(*s, wsi) ? Asset(wsi, "/index.html") : Redirect(wsi, "/login");
      if (path == "/login") return s->needPassword ? Asset(wsi, "/login.html") : Redirect(wsi, "/");
      return Asset(wsi, path.c_str());
    }
    case LWS_CALLBACK_HTTP_BODY: {
      if (!d) return -1;
      // Bytes beyond kMaxLoginBody are dropped and tooBig set, so Login answers 413 and the copy
      // stays inside body.
      const size_t room = kMaxLoginBody - static_cast<size_t>(d->bodyLen);
      if (len > room) {
        d->tooBig = true;
        len = room;
      }
      memcpy(d->body + d->bodyLen, in, len);
      d->bodyLen += static_cast<int>(len);
      return 0;
    }
    case LWS_CALLBACK_HTTP_BODY_COMPLETION:
      if (!s || !d) return -1;
      return Login(*s, wsi, *d);
    case LWS_CALLBACK_FILTER_PROTOCOL_CONNECTION:
      // The plain HTTP protocol never accepts a WebSocket upgrade; only the panel protocol's
      // filter can.
      return 1;  // a WebSocket without our subprotocol
    default:
      break;
  }
  return lws_callback_http_dummy(wsi, reason, user, in, len);
}

void ReleaseButtons(Server& s) {
  uint8_t held = 0;
  // Held bits are OR'ed over all panels, so a button stays down while any panel holds it. Busy
  // panels add nothing, because their messages are ignored.
  for (const Panel* p : s.panels) held |= p->held;
  SetRemoteButtons(held);
}

void BadInput(Panel& p, const char* what, size_t len) {
  const int64_t now = NowMs();
  // At most one log line per panel every 10 s, however much bad input arrives.
  if (now - p.lastBadLogMs < kBadInputLogEveryMs) return;
  p.lastBadLogMs = now;
  LogError("web panel: %s from a panel (%zu bytes) ignored", what, len);
}

void Command(Server& s, Panel& p, std::string_view text) {
  int k = 0;
  bool down = false;
  // Only "down k" or "up k" with k from 1 to 6, exactly; "down 3" sets bit 2 (value 4).
  if (text.size() == 6 && text.substr(0, 5) == "down " && text[5] >= '1' && text[5] <= '6') {
    down = true;
    k = text[5] - '0';
  } else if (text.size() == 4 && text.substr(0, 3) == "up " && text[3] >= '1' && text[3] <= '6') {
    k = text[3] - '0';
  } else {
    BadInput(p, "unknown message", text.size());
    return;
  }
  // Valid input restarts both the panel's idle timer and its session's idle time.
  p.lastInputMs = NowMs();
  if (!p.session.empty()) s.sessions.Touch(p.session, p.lastInputMs);
  const uint8_t bit = static_cast<uint8_t>(1u << (k - 1));
  p.held = down ? (p.held | bit) : (p.held & static_cast<uint8_t>(~bit));
  ReleaseButtons(s);
}

int SendText(lws* wsi, const std::string& text) {
  std::vector<unsigned char> b(LWS_PRE + text.size());
  memcpy(b.data() + LWS_PRE, text.data(), text.size());
  // The payload sits after LWS_PRE bytes of headroom; a short write counts as failure.
  return lws_write(wsi, b.data() + LWS_PRE, text.size(), LWS_WRITE_TEXT) < static_cast<int>(text.size()) ? -1 : 0;
}

// True while anything is left to send or a close is due; OnPoll and Writeable use it to ask for
// another writeable callback.
bool WantsWrite(const Server& s, const Panel& p) {
  return p.busy || p.closeCode || !p.helloSent || p.labelsSent != s.labelsVersion ||
         p.statusSent != s.statusVersion || p.screenSeq != s.mirror.seq();
}

// One message per writeable callback, the most urgent first.
int Writeable(Server& s, Panel& p) {
  if (p.busy) {
    // A busy panel takes two callbacks: the first sends the busy notice, the second closes with
    // kCloseBusy.
    if (!p.helloSent) {
      p.helloSent = true;
      if (SendText(p.wsi, "{\"type\":\"busy\"}")) return -1;
      lws_callback_on_writable(p.wsi);
      return 0;
    }
    static const char reason[] = "four panels are open";
    lws_close_reason(p.wsi, static_cast<lws_close_status>(kCloseBusy),
                     reinterpret_cast<unsigned char*>(const_cast<char*>(reason)), sizeof reason - 1);
    return -1;
  }
  if (p.closeCode) {
    static const char reason[] = "idle";
    lws_close_reason(p.wsi, static_cast<lws_close_status>(p.closeCode),
                     reinterpret_cast<unsigned char*>(const_cast<char*>(reason)), sizeof reason - 1);
    return -1;
  }
  int rc = 0;
  // Priority after any close: hello, then labels, then status, then the screen. Each callback
  // sends at most one message.
  if (!p.helloSent) {
    p.helloSent = true;
    rc = SendText(p.wsi, HelloMessage(s.mirror.width(), s.mirror.height()));
  } else if (p.labelsSent != s.labelsVersion) {
    p.labelsSent = s.labelsVersion;
    rc = SendText(p.wsi, LabelsMessage(s.labels));
  } else if (p.statusSent != s.statusVersion) {
    p.statusSent = s.statusVersion;
    rc = SendText(p.wsi, StatusMessage(s.status));
  } else if (p.screenSeq != s.mirror.seq()) {
    // The encoded update is reused when this panel needs the same range: two panels both at 7,
    // with the mirror at 9, cost one encoding. The panel moves to whatever seq ChangesSince
    // reached.
    if (s.cacheFrom != p.screenSeq || s.cacheTo != s.mirror.seq()) {
      std::vector<gfx::Rect> rects;
      s.cacheFrom = p.screenSeq;
      s.cacheTo = s.mirror.ChangesSince(p.screenSeq, rects);
      // The leading LWS_PRE zero bytes reserve the headroom lws_write needs before the payload.
      s.cache.assign(LWS_PRE, 0);
      s.mirror.Encode(rects, s.cache);
    }
    p.screenSeq = s.cacheTo;
    // lws_write may change the bytes before the payload: write from a copy.
    std::vector<uint8_t> out = s.cache;
    const size_t n = out.size() - LWS_PRE;
    rc = lws_write(p.wsi, out.data() + LWS_PRE, n, LWS_WRITE_BINARY) < static_cast<int>(n) ? -1 : 0;
  }
  if (rc) return -1;
  // Asks for another callback only while something is still pending.
  if (WantsWrite(s, p)) lws_callback_on_writable(p.wsi);
  return 0;
}

int PanelCallback(lws* wsi, lws_callback_reasons reason, void* user, void* in, size_t len) {
  Server* s = g_server;
  auto* d = static_cast<WsData*>(user);
  switch (reason) {
    case LWS_CALLBACK_FILTER_PROTOCOL_CONNECTION: {
      if (!s) return 1;
      // Only /ws is accepted; origin, host and session are checked before the upgrade.
      const std::string path = Header(wsi, WSI_TOKEN_GET_URI);
      const std::string peer = PeerAddress(wsi);
      if (path != "/ws") {
        LogInfo("web panel: WebSocket on %s from %s refused", path.c_str(), peer.c_str());
        return 1;
      }
      if (!OriginAllowed(*s, wsi)) {
        LogError("web panel: WebSocket from %s refused: foreign origin or host", peer.c_str());
        return 1;
      }
      if (!SessionValid(*s, wsi)) {
        LogInfo("web panel: WebSocket from %s refused: no valid session", peer.c_str());
        return 1;
      }
      return 0;
    }
    case LWS_CALLBACK_ESTABLISHED: {
      if (!s || !d) return -1;
      auto* p = new Panel;
      p->wsi = wsi;
      p->lastInputMs = NowMs();
      SessionValid(*s, wsi, &p->session);
      // A panel beyond kMaxPanels is still created but marked busy. It counts in panels until it
      // closes, so later connections are turned away too.
      p->busy = static_cast<int>(s->panels.size()) >= kMaxPanels;
      d->panel = p;
      s->panels.push_back(p);
      if (p->busy)
        LogInfo("web panel: a fifth panel from %s turned away", PeerAddress(wsi).c_str());
      else
        LogInfo("web panel: panel open from %s", PeerAddress(wsi).c_str());
      // The first panel starts the fast poll. The mirror is polled at once, so the first writeable
      // callback sees current content.
      if (!s->polling) {
        s->polling = true;
        s->mirror.Poll(s->w.fb);
        lws_sul_schedule(s->context, 0, &s->sul, OnPoll, kPollUs);  // the fast poll from now
      }
      lws_callback_on_writable(wsi);
      return 0;
    }
    case LWS_CALLBACK_RECEIVE: {
      if (!s || !d || !d->panel) return -1;
      Panel& p = *d->panel;
      if (p.busy) return 0;
      // Only a whole message in one unfragmented frame, at most kMaxClientText bytes, is taken;
      // anything else closes the connection with "message too big".
      if (!lws_is_first_fragment(wsi) || !lws_is_final_fragment(wsi) || lws_remaining_packet_payload(wsi) > 0 ||
          len > static_cast<size_t>(kMaxClientText)) {
        BadInput(p, "oversized or fragmented message", len);
        static const char r[] = "message too big";
        lws_close_reason(wsi, LWS_CLOSE_STATUS_MESSAGE_TOO_LARGE, reinterpret_cast<unsigned char*>(const_cast<char*>(r)),
                         sizeof r - 1);
        return -1;
      }
      if (lws_frame_is_binary(wsi)) {
        BadInput(p, "binary message", len);
        return 0;
      }
      Command(*s, p, std::string_view(static_cast<const char*>(in), len));
      return 0;
    }
    case LWS_CALLBACK_SERVER_WRITEABLE:
      if (!s || !d || !d->panel) return -1;
      return Writeable(*s, *d->panel);
    case LWS_CALLBACK_CLOSED: {
      if (!s || !d || !d->panel) return 0;
      Panel* p = d->panel;
      d->panel = nullptr;
      // The panel leaves the list before the buttons are recomputed, so its held bits drop out of
      // the union.
      std::erase(s->panels, p);
      const bool held = p->held != 0;
      delete p;
      ReleaseButtons(*s);  // a button held when the connection dropped is released
      LogInfo("web panel: panel closed%s", held ? ", its held buttons released" : "");
      return 0;
    }
    default:
      break;
  }
  return 0;
}

void RefreshTexts(Server& s) {
  std::string labels[6];
  ShownLabels(s.w, labels);
  // Versions go up only when a text actually changes, so unchanged texts are never re-sent.
  if (!std::equal(std::begin(labels), std::end(labels), std::begin(s.labels))) {
    std::copy(std::begin(labels), std::end(labels), std::begin(s.labels));
    ++s.labelsVersion;
  }
  std::string status = StatusLine(s.w);
  if (status != s.status) {
    s.status = std::move(status);
    ++s.statusVersion;
  }
}

void OnPoll(lws_sorted_usec_list_t* sul) {
  // A timer that does not belong to the current server is ignored.
  if (!g_server || sul != &g_server->sul) return;
  Server& s = *g_server;
  const int64_t now = NowMs();
  if (s.panels.empty()) {
    // polling is cleared but the slow wake-up below continues; the next panel restarts the fast
    // rate.
    s.polling = false;  // nobody to show the screen to: leave the frame lock alone
  } else {
    s.mirror.Poll(s.w.fb);
    if (++s.polls % kTextEveryPolls == 0) RefreshTexts(s);
    for (Panel* p : s.panels) {
      // A panel with no valid input for kPanelIdleMs is marked for closing; busy panels and those
      // already closing are skipped.
      if (!p->busy && !p->closeCode && now - p->lastInputMs > kPanelIdleMs) {
        LogInfo("web panel: panel idle for %d minutes, closed", kPanelIdleMs / 60000);
        p->closeCode = kCloseIdle;
      }
      if (WantsWrite(s, *p)) lws_callback_on_writable(p->wsi);
    }
  }
  // Without panels only a slow wake-up remains, to notice the end of the run.
  lws_sul_schedule(s.context, 0, &s.sul, OnPoll, s.panels.empty() ? kIdleWakeUs : kPollUs);
}

void LwsLog(int level, const char* line) {
  std::string l(line);
  while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
  // Library errors go to the error log; warnings go to the info log.
  if (level & LLL_ERR)
    LogError("web panel: %s", l.c_str());
  else
    LogInfo("web panel: %s", l.c_str());
}

bool Loopback(const std::string& address) { return address.rfind("127.", 0) == 0; }

// The first entry serves plain HTTP. Each entry gives the size of the per-connection record the
// library allocates, and 128 is the panel protocol's receive buffer size.
const lws_protocols kProtocols[] = {
    {"http", HttpCallback, sizeof(HttpData), 0, 0, nullptr, 0},
    {"paxion-panel", PanelCallback, sizeof(WsData), 128, 0, nullptr, 0},
    {nullptr, nullptr, 0, 0, 0, nullptr, 0},
};

}  // namespace

void WebPanel(Works& w) {
  const std::string address = w.webPanelAddress.get();
  const int port = w.webPanelPort;
  Server s(w);
  s.password = w.webPanelPassword.get();
  s.needPassword = !s.password.empty();
  // A non-loopback address without a password refuses to start. An unusable hash still starts, but
  // every log-in is then refused.
  if (!Loopback(address) && !s.needPassword) {
    LogError("web panel: not started: listening on %s needs a password (set one with paxion --set-web-password)",
             address.c_str());
    Trace("web panel: not started: listening on %s needs a password\n", address.c_str());
    return;
  }
  if (s.needPassword && !PasswordHashUsable(s.password))
    LogError("web panel: WebPanelPassword is not a usable hash: every log-in will be refused "
             "(set it with paxion --set-web-password)");
  const std::string portText = std::to_string(port);
  if (Loopback(address) && !s.needPassword) {
    // Without a password only this machine's own names: a page elsewhere that points a
    // name of its own at 127.0.0.1 gets nothing.
    for (const char* h : {"127.0.0.1", "localhost", address.c_str()}) {
      s.hosts.push_back(std::string(h) + ":" + portText);
      if (port == 80) s.hosts.push_back(h);
    }
  } else {
    s.hosts.push_back("");  // behind a password any name the browser used will do
  }
  lws_set_log_level(LLL_ERR | LLL_WARN, LwsLog);

  lws_context_creation_info info;
  memset(&info, 0, sizeof info);
  info.port = port;
  info.iface = address == "0.0.0.0" ? nullptr : address.c_str();
  info.protocols = kProtocols;
  info.gid = -1;
  info.uid = -1;
  info.options = LWS_SERVER_OPTION_DISABLE_IPV6;
  info.max_http_header_data = 4096;
  info.timeout_secs = 20;
  info.fd_limit_per_thread = 64;
  // Set before the context is created and cleared after it is destroyed or when creation fails.
  g_server = &s;
  s.context = lws_create_context(&info);
  if (!s.context) {
    g_server = nullptr;
    LogError("web panel: can't listen on %s:%d", address.c_str(), port);
    Trace("web panel: can't listen on %s:%d\n", address.c_str(), port);
    return;
  }
  LogInfo("web panel: listening on http://%s:%d/", address.c_str(), port);
  Trace("web panel: listening on http://%s:%d/\n", address.c_str(), port);
  lws_sul_schedule(s.context, 0, &s.sul, OnPoll, kPollUs);
  // Runs until the thread is told to stop or lws_service fails.
  while (ThreadShouldRun(w, setuppos::EnableWebPanel))
    if (lws_service(s.context, 0) < 0) break;
  lws_sul_cancel(&s.sul);
  lws_context_destroy(s.context);  // closes every panel (their buttons are released)
  g_server = nullptr;
  // Deletes whatever panels are still in the list, then releases every button.
  for (Panel* p : s.panels) delete p;
  SetRemoteButtons(0);
  LogInfo("web panel: stopped");
}

void RegisterWebPanel() { RegisterThreadBody(ThreadId::WebPanel, WebPanel); }

}  // namespace remote
