#pragma once
// The web panel: the live screen, the six buttons and a status line in any browser.
// One thread (WebPanel, switch EnableWebPanel) runs the HTTP and WebSocket server
// (libwebsockets, one service loop) on WebPanelAddress:WebPanelPort.
//
//   GET /          the panel page (a valid session, or no password on 127.0.0.1),
//                  else 303 to /login
//   GET /login     the log-in page;  POST /login  password=... -> session cookie
//   GET /<asset>   the page's scripts and styles, 404 otherwise
//   /ws            WebSocket, subprotocol "paxion-panel": screen rectangles, labels,
//                  status out; "down N" / "up N" in
struct Works;

namespace remote {

constexpr int kMaxPanels = 4;
constexpr int kPanelIdleMs = 30 * 60 * 1000;  // no press for this long ends a panel
constexpr int kCloseBusy = 4001;
constexpr int kCloseIdle = 4002;
constexpr int kMaxClientText = 64;
constexpr int kMaxLoginBody = 1024;

void WebPanel(Works& works);
void RegisterWebPanel();

}  // namespace remote
