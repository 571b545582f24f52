// The panel page by itself, in Chromium, against a stand-in for the controller's
// server: the same files, the same Content-Security-Policy and the panel's WebSocket
// messages, so that drops, refusals and damaged frames can be made on purpose.
//   node --test page_test.js          (PAXION_WEB_DIR: the page's files, default ../../src/remote/web)
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const zlib = require('node:zlib');
const { WebSocketServer } = require('ws');
const { launch, watchedPage, canvasRGBA, comparePixels, waitFor } = require('./browser.js');

const WEB_DIR = process.env.PAXION_WEB_DIR || path.join(__dirname, '../../src/remote/web');
const W = 800;
const H = 480;
const CSP =
  "default-src 'self'; img-src 'self' data: blob:; connect-src 'self'; script-src 'self'; style-src 'self'; " +
  "frame-ancestors 'none'; form-action 'self'; base-uri 'none'";
const TYPES = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8', '.css': 'text/css; charset=utf-8' };

// A screen frame: rects = [{x, y, w, h, rgba}] (rgba: w*h*4 bytes), or raw header
// fields to make a damaged one.
function screenFrame(rects) {
  const parts = [Buffer.from([1, rects.length & 0xff, rects.length >> 8])];
  for (const r of rects) {
    const z = r.zlib || zlib.deflateSync(r.rgba);
    const head = Buffer.alloc(12);
    head.writeUInt16LE(r.x, 0);
    head.writeUInt16LE(r.y, 2);
    head.writeUInt16LE(r.w, 4);
    head.writeUInt16LE(r.h, 6);
    head.writeUInt32LE(z.length, 8);
    parts.push(head, z);
  }
  return Buffer.concat(parts);
}

// A picture no two rows of which are alike, so that a misplaced rectangle shows.
function testPicture(seed) {
  const p = Buffer.alloc(W * H * 4);
  for (let y = 0; y < H; y++)
    for (let x = 0; x < W; x++) {
      const i = (y * W + x) * 4;
      p[i] = (x * 7 + seed) & 0xff;
      p[i + 1] = (y * 13 + seed * 3) & 0xff;
      p[i + 2] = (x ^ y ^ seed) & 0xff;
      p[i + 3] = 255;
    }
  return p;
}

function cut(picture, x, y, w, h) {
  const out = Buffer.alloc(w * h * 4);
  for (let r = 0; r < h; r++) picture.copy(out, r * w * 4, ((y + r) * W + x) * 4, ((y + r) * W + x + w) * 4);
  return out;
}

function paint(picture, x, y, w, h, rgba) {
  for (let r = 0; r < h; r++) rgba.copy(picture, ((y + r) * W + x) * 4, r * w * 4, (r + 1) * w * 4);
}

// The stand-in server. `session` false: GET / answers 303 to /login and the
// WebSocket upgrade is refused, as after a restart of the program.
class FakeController {
  constructor() {
    this.picture = testPicture(1);
    this.received = [];
    this.sockets = new Set();
    this.connections = 0;
    this.session = true;
    this.onConnect = (ws) => this.greet(ws);
    this.http = http.createServer((req, res) => this.serve(req, res));
    this.wss = new WebSocketServer({ noServer: true, handleProtocols: (p) => (p.has('paxion-panel') ? 'paxion-panel' : false) });
    this.http.on('upgrade', (req, socket, head) => {
      if (req.url !== '/ws' || !this.session) {
        socket.end('HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n');
        return;
      }
      this.wss.handleUpgrade(req, socket, head, (ws) => {
        this.connections++;
        this.sockets.add(ws);
        ws.on('close', () => this.sockets.delete(ws));
        ws.on('message', (data, binary) => {
          if (!binary) this.received.push(data.toString());
        });
        this.onConnect(ws);
      });
    });
  }

  serve(req, res) {
    const url = new URL(req.url, 'http://x');
    let file = url.pathname === '/' ? '/index.html' : url.pathname === '/login' ? '/login.html' : url.pathname;
    if (url.pathname === '/' && !this.session) {
      res.writeHead(303, { Location: '/login' }).end();
      return;
    }
    const type = TYPES[path.extname(file)];
    const full = path.join(WEB_DIR, path.basename(file));
    if (!type || !fs.existsSync(full)) {
      res.writeHead(404, { 'Content-Security-Policy': CSP }).end();
      return;
    }
    res.writeHead(200, { 'Content-Type': type, 'Content-Security-Policy': CSP, 'Cache-Control': 'no-store' });
    res.end(fs.readFileSync(full));
  }

  greet(ws) {
    ws.send(JSON.stringify({ type: 'hello', width: W, height: H }));
    ws.send(JSON.stringify({ type: 'labels', labels: ['MEM', 'BAND\nDOWN', 'BAND\nUP', 'TUNE', 'SET', 'VIEW'] }));
    ws.send(JSON.stringify({ type: 'status', text: '40m  FWD 0 W  SWR 1.00  T 31 C' }));
    ws.send(screenFrame([{ x: 0, y: 0, w: W, h: H, rgba: this.picture }]));
  }

  // Paints rects into the picture and sends them as one frame to every panel.
  update(rects) {
    for (const r of rects) paint(this.picture, r.x, r.y, r.w, r.h, r.rgba);
    const frame = screenFrame(rects);
    for (const ws of this.sockets) ws.send(frame);
  }

  listen() {
    return new Promise((resolve) => this.http.listen(0, '127.0.0.1', () => resolve(`http://127.0.0.1:${this.http.address().port}`)));
  }

  async close() {
    for (const ws of this.sockets) ws.terminate();
    this.wss.close();
    await new Promise((r) => this.http.close(r));
  }
}

let browser;
test.before(async () => {
  browser = await launch();
});
test.after(async () => {
  if (browser) await browser.close();
});

// Runs body with a fresh stand-in server (prepared by prepare before any page comes)
// and a panel page open on it; closes both.
async function withPanel(body, prepare = () => {}) {
  const srv = new FakeController();
  const base = await srv.listen();
  const faults = [];
  try {
    prepare(srv);
    const page = await watchedPage(browser, faults, 1000, 900);
    await page.goto(`${base}/`);
    await body({ srv, page, faults, base });
    await page.close();
  } finally {
    await srv.close();
  }
}

async function canvasMatches(page, picture) {
  return comparePixels(await canvasRGBA(page), picture).differ === 0;
}

const state = (page) => page.evaluate(() => document.body.dataset.state);

test('screen: the whole picture, then rectangles applied in order, labels and status line', () =>
  withPanel(async ({ srv, page, faults }) => {
    await waitFor('the whole screen on the canvas', () => canvasMatches(page, srv.picture));

    // Two frames close behind each other over the same place: the later one wins; a
    // frame of several rectangles, one of them at the far corner.
    const a = testPicture(50);
    const b = testPicture(90);
    srv.update([{ x: 100, y: 50, w: 300, h: 200, rgba: cut(a, 100, 50, 300, 200) }]);
    srv.update([
      { x: 250, y: 100, w: 300, h: 200, rgba: cut(b, 250, 100, 300, 200) },
      { x: W - 1, y: H - 1, w: 1, h: 1, rgba: Buffer.from([9, 8, 7, 255]) },
      { x: 0, y: 430, w: W, h: 50, rgba: cut(b, 0, 430, W, 50) },
    ]);
    await waitFor('both frames on the canvas', () => canvasMatches(page, srv.picture));

    const keys = await page.$$eval('.key', (ks) => ks.map((k) => [k.innerText, k.getAttribute('aria-label')]));
    assert.deepEqual(keys[1], ['BAND\nDOWN', 'BAND DOWN (button 2)']);
    assert.deepEqual(keys[5], ['VIEW', 'VIEW (button 6)']);
    // The status line: at most one new text a second, the newest one last.
    for (const w of [10, 20, 30]) for (const ws of srv.sockets) ws.send(JSON.stringify({ type: 'status', text: `40m  FWD ${w} W` }));
    await waitFor('the newest status', async () => (await page.$eval('#status', (s) => s.textContent)) === '40m  FWD 30 W');
    assert.equal(await page.$eval('#status', (s) => s.getAttribute('aria-live')), 'polite');
    assert.deepEqual(faults, []);
  }));

test('layout: the screen keeps 5:3 and, with the buttons and the status line, fits the window', () =>
  withPanel(async ({ srv, page, faults }) => {
    await waitFor('connected', async () => (await state(page)) === 'connected');
    // A phone upright and on its side, a small and a large desktop window.
    for (const [width, height, mobile] of [[390, 844, true], [844, 390, true], [800, 600, false], [1920, 1080, false]]) {
      await page.setViewport({ width, height, isMobile: mobile, hasTouch: mobile });
      const box = await page.evaluate(() => {
        const r = (el) => {
          const b = el.getBoundingClientRect();
          return { left: b.left, right: b.right, top: b.top, bottom: b.bottom, width: b.width, height: b.height };
        };
        const keys = [...document.querySelectorAll('.key')].map(r);
        return { screen: r(document.getElementById('screen')), keys, status: r(document.getElementById('status')) };
      });
      const where = `${width}x${height}`;
      assert.ok(Math.abs(box.screen.width / box.screen.height - 5 / 3) < 0.01, `${where}: ${box.screen.width}x${box.screen.height}`);
      assert.ok(box.screen.left >= 0 && box.screen.right <= width, `${where}: screen inside the window`);
      assert.ok(box.screen.width >= Math.min(width - 20, ((height - 200) * 5) / 3), `${where}: the screen as large as the room allows`);
      for (const k of box.keys) assert.ok(k.top >= box.screen.bottom && k.bottom <= height && k.right <= width, `${where}: a button off the window`);
      assert.ok(box.status.bottom <= height, `${where}: the status line below the window`);
    }
    assert.deepEqual(faults, []);
  }));

test('buttons: pointer, keys 1-6 without auto-repeat, and nothing left held on leave or blur', () =>
  withPanel(async ({ srv, page, faults }) => {
    await waitFor('connected', async () => (await state(page)) === 'connected');
    const got = async (n) => waitFor(`${n} messages (have ${JSON.stringify(srv.received)})`, () => srv.received.length >= n && srv.received.slice());

    // Mouse: down on MEM, up on MEM.
    const box = await (await page.$('.key[data-key="1"]')).boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    await got(1);
    assert.equal(await page.$eval('.key[data-key="1"]', (k) => k.classList.contains('down')), true);
    await page.mouse.up();
    assert.deepEqual(await got(2), ['down 1', 'up 1']);

    // Held, then the pointer slides off the button: released.
    const b3 = await (await page.$('.key[data-key="3"]')).boundingBox();
    await page.mouse.move(b3.x + b3.width / 2, b3.y + b3.height / 2);
    await page.mouse.down();
    await page.mouse.move(b3.x + b3.width / 2, b3.y - 150, { steps: 4 });
    assert.deepEqual((await got(4)).slice(2), ['down 3', 'up 3']);
    await page.mouse.up();

    // Key 6 held with auto-repeat: one press, one release.
    await page.keyboard.down('6');
    await page.keyboard.down('6');
    await page.keyboard.down('6');
    await page.keyboard.up('6');
    // Keys outside 1-6 mean nothing.
    await page.keyboard.press('7');
    await page.keyboard.press('0');
    // Key 2 held when the window loses focus: released by the page.
    await page.keyboard.down('2');
    await got(7);
    await page.evaluate(() => window.dispatchEvent(new Event('blur')));
    assert.deepEqual((await got(8)).slice(4), ['down 6', 'up 6', 'down 2', 'up 2']);
    await page.keyboard.up('2');

    // A touch held on TUNE is a long press until the finger lifts.
    const client = await page.target().createCDPSession();
    const t4 = await (await page.$('.key[data-key="4"]')).boundingBox();
    const point = { x: t4.x + t4.width / 2, y: t4.y + t4.height / 2 };
    await client.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: [point] });
    await got(9);
    await client.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
    assert.deepEqual((await got(10)).slice(8), ['down 4', 'up 4']);
    assert.equal(srv.received.length, 10);
    assert.deepEqual(faults, []);
  }));

test('connection: busy and idle notices, a drop reconnects with the whole screen, a damaged frame too', () =>
  withPanel(async ({ srv, page, faults }) => {
    await waitFor('the busy notice', async () => (await state(page)) === 'busy');
    assert.match(await page.$eval('#notice-text', (n) => n.textContent), /All 4 panel places are in use/);
    assert.equal(await page.$eval('#notice', (n) => n.hidden), false);
    assert.equal(await page.$eval('.key', (k) => k.disabled), true);
    assert.equal(srv.connections, 1, 'a busy page does not hammer the server');

    // A place is free again: "Connect again".
    srv.onConnect = (ws) => srv.greet(ws);
    await page.click('#reconnect');
    await waitFor('connected', async () => (await state(page)) === 'connected');
    assert.equal(await page.$eval('#notice', (n) => n.hidden), true);

    // Idle for 30 minutes: told so, and not reconnected behind the user's back.
    for (const ws of srv.sockets) ws.close(4002, 'idle');
    await waitFor('the idle notice', async () => (await state(page)) === 'idle');
    assert.match(await page.$eval('#notice-text', (n) => n.textContent), /30 minutes/);
    const before = srv.connections;
    await page.click('#reconnect');
    await waitFor('connected', async () => (await state(page)) === 'connected');
    assert.equal(srv.connections, before + 1);

    // Dropped while the screen changed meanwhile: back by itself, with the new screen.
    await waitFor('the screen', () => canvasMatches(page, srv.picture));
    for (const ws of srv.sockets) ws.terminate();
    srv.picture = testPicture(200);
    await waitFor('reconnected with the new screen', () => canvasMatches(page, srv.picture));

    // A frame that does not fit the screen costs the connection, not the picture.
    const damaged = screenFrame([{ x: 700, y: 0, w: 200, h: 10, rgba: Buffer.alloc(200 * 10 * 4) }]);
    const n = srv.connections;
    for (const ws of srv.sockets) ws.send(damaged);
    srv.picture = testPicture(7);
    await waitFor('a new connection after the damaged frame', () => srv.connections > n, 30000);
    assert.equal(await page.$eval('#notice', (el) => el.hidden), true, 'no "connection lost" for a fresh start');
    await waitFor('the whole screen again', () => canvasMatches(page, srv.picture));
    assert.equal(faults.filter((f) => !/screen frame dropped: rectangle 0 .* outside/.test(f)).length, 0, faults.join('\n'));
    assert.equal(faults.length, 1);
  }, (srv) => {
    // The fifth panel.
    srv.onConnect = (ws) => {
      ws.send(JSON.stringify({ type: 'busy' }));
      ws.close(4001, 'busy');
    };
  }));

test('session gone: the panel goes to the log-in page, which says when the password was wrong', () =>
  withPanel(async ({ srv, page, faults, base }) => {
    await waitFor('connected', async () => (await state(page)) === 'connected');
    srv.session = false;
    for (const ws of srv.sockets) ws.terminate();
    await waitFor('the log-in page', () => page.url().endsWith('/login'), 30000);
    await page.waitForSelector('#password');
    assert.equal(await page.$eval('#failed', (f) => f.hidden), true);
    await page.goto(`${base}/login?failed=1`);
    assert.equal(await page.$eval('#failed', (f) => !f.hidden && f.textContent), 'Wrong password');
    // The form posts the field the server reads.
    assert.deepEqual(await page.$eval('form', (f) => [f.method, new URL(f.action).pathname, f.elements.password.name]), ['post', '/login', 'password']);
    assert.deepEqual(faults.filter((f) => !/WebSocket|403/.test(f)), []);
  }));
