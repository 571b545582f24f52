// The web panel: the amplifier's screen on a canvas, its six buttons and the status
// line, over one WebSocket ("paxion-panel") to the controller. The same script
// serves the log-in page (there it only says when the last password was wrong).
//
// Screen frames are binary: byte 0 = 1, then a u16 rectangle count, then per
// rectangle u16 x, y, w, h and a u32 length (little endian) followed by that many
// bytes of a zlib stream holding w*h RGBA pixels. The first frame after connecting
// is the whole screen; every later one only what changed, so frames are applied
// strictly in the order they came, and a frame that cannot be applied costs the
// connection (a new one starts with the whole screen again).
'use strict';

const SCREEN_FRAME = 1;
const RECT_HEADER = 12;
const MAX_SIDE = 4096;
const CLOSE_BUSY = 4001;
const CLOSE_IDLE = 4002;
const KEY_COUNT = 6;
const RETRY_MS = [1000, 2000, 4000, 8000, 15000, 30000];
// The status line changes with every reading while transmitting; a screen reader
// announces each change, so it takes the newest text at most once a second.
const STATUS_MIN_MS = 1000;
// Frames waiting to be drawn: a device that cannot keep up starts again from a whole
// screen rather than fall ever further behind.
const MAX_QUEUED_FRAMES = 30;
const RESYNC_QUIET_MS = 10000;

// Splits a screen frame into its rectangles (zlib bytes not yet inflated). Throws
// on anything that does not fit the canvas or the frame's own length.
function parseScreenFrame(buffer, width, height) {
  const view = new DataView(buffer);
  const len = view.byteLength;
  if (len < 3 || view.getUint8(0) !== SCREEN_FRAME) throw new Error('not a screen frame');
  const count = view.getUint16(1, true);
  const rects = [];
  let off = 3;
  for (let i = 0; i < count; i++) {
    if (len - off < RECT_HEADER) throw new Error(`rectangle ${i}: header cut short`);
    const x = view.getUint16(off, true);
    const y = view.getUint16(off + 2, true);
    const w = view.getUint16(off + 4, true);
    const h = view.getUint16(off + 6, true);
    const n = view.getUint32(off + 8, true);
    off += RECT_HEADER;
    if (w === 0 || h === 0 || x + w > width || y + h > height) {
      throw new Error(`rectangle ${i} (${x},${y} ${w}x${h}) outside the ${width}x${height} screen`);
    }
    if (n > len - off) throw new Error(`rectangle ${i}: ${n} bytes announced, ${len - off} left`);
    rects.push({ x, y, w, h, zlib: new Uint8Array(buffer, off, n) });
    off += n;
  }
  if (off !== len) throw new Error(`${len - off} bytes after the last rectangle`);
  return rects;
}

// Inflates a zlib stream that must give exactly `size` bytes; stops reading as soon
// as it would give more.
async function inflateExact(zlib, size) {
  const out = new Uint8Array(size);
  let got = 0;
  const reader = new Blob([zlib]).stream().pipeThrough(new DecompressionStream('deflate')).getReader();
  for (;;) {
    const { value, done } = await reader.read();
    if (done) break;
    if (value.length > size - got) {
      reader.cancel().catch(() => {});
      throw new Error(`pixels longer than ${size} bytes`);
    }
    out.set(value, got);
    got += value.length;
  }
  if (got !== size) throw new Error(`pixels ${got} bytes, ${size} expected`);
  return out;
}

if (typeof module !== 'undefined' && typeof document === 'undefined') {
  module.exports = { parseScreenFrame, inflateExact };
} else if (document.body.classList.contains('login')) {
  startLogin();
} else {
  startPanel();
}

function startLogin() {
  const q = new URLSearchParams(location.search);
  document.getElementById('failed').hidden = !q.has('failed');
}

function startPanel() {
  const canvas = document.getElementById('screen');
  const ctx = canvas.getContext('2d', { alpha: false });
  const keys = Array.from(document.querySelectorAll('.key'));
  const statusLine = document.getElementById('status');
  const linkLine = document.getElementById('link');
  const notice = document.getElementById('notice');
  const noticeText = document.getElementById('notice-text');
  const reconnect = document.getElementById('reconnect');

  let ws = null;
  let generation = 0;   // events of an older socket are ignored
  let frames = Promise.resolve();
  let framesApplied = 0;
  let queued = 0;
  let resync = false;     // closed by us to start again from a whole screen
  let lastResyncAt = -RESYNC_QUIET_MS;
  let retries = 0;
  let retryTimer = null;
  let busy = false;
  let statusText = '';
  let statusShownAt = 0;
  let statusTimer = null;
  // Who holds each button: pointer ids and 'key'; "down" goes out with the first
  // holder, "up" when the last one lets go.
  const holders = keys.map(() => new Set());

  ctx.fillStyle = '#000';
  ctx.fillRect(0, 0, canvas.width, canvas.height);

  function setState(state, text, bad) {
    document.body.dataset.state = state;
    linkLine.textContent = text;
    linkLine.classList.toggle('bad', !!bad);
  }

  function showNotice(text, offerReconnect) {
    noticeText.textContent = text;
    reconnect.hidden = !offerReconnect;
    notice.hidden = false;
    if (offerReconnect) reconnect.focus();
  }

  function hideNotice() {
    notice.hidden = true;
    reconnect.hidden = true;
  }

  function setKeysEnabled(on) {
    for (const k of keys) k.disabled = !on;
  }

  function send(text) {
    if (ws && ws.readyState === WebSocket.OPEN) ws.send(text);
  }

  function press(n, who) {
    if (!ws || ws.readyState !== WebSocket.OPEN) return;
    const held = holders[n - 1];
    if (held.has(who)) return;
    held.add(who);
    if (held.size === 1) {
      keys[n - 1].classList.add('down');
      send(`down ${n}`);
    }
  }

  function release(n, who) {
    const held = holders[n - 1];
    if (!held.delete(who)) return;
    if (held.size === 0) {
      keys[n - 1].classList.remove('down');
      send(`up ${n}`);
    }
  }

  function releaseAll() {
    holders.forEach((held, i) => {
      for (const who of Array.from(held)) release(i + 1, who);
    });
  }

  // After a drop the controller has released everything itself.
  function forgetHeld() {
    holders.forEach((held, i) => {
      held.clear();
      keys[i].classList.remove('down');
    });
  }

  // Each label is the button's upper and lower line joined by "\n" (either may be empty).
  function setLabels(labels) {
    if (!Array.isArray(labels)) return;
    keys.forEach((k, i) => {
      const n = i + 1;
      const lines = String(labels[i] ?? '').slice(0, 64).split('\n').map((l) => l.trim()).filter((l) => l);
      const label = lines.slice(0, 2).join('\n');
      const spoken = lines.slice(0, 2).join(' ');
      k.textContent = label || '\u00a0';
      k.setAttribute('aria-label', spoken ? `${spoken} (button ${n})` : `Button ${n}`);
      k.title = `${spoken || 'Button'}: key ${n}; hold for a long press`;
    });
  }

  function showStatus(text) {
    statusText = text;
    if (statusTimer) return;
    const wait = Math.max(0, statusShownAt + STATUS_MIN_MS - Date.now());
    statusTimer = setTimeout(() => {
      statusTimer = null;
      statusShownAt = Date.now();
      statusLine.textContent = statusText;
    }, wait);
  }

  function applyHello(msg) {
    const w = Number(msg.width);
    const h = Number(msg.height);
    if (!Number.isInteger(w) || !Number.isInteger(h) || w < 1 || h < 1 || w > MAX_SIDE || h > MAX_SIDE) {
      console.error('panel: bad screen size in hello', msg);
      return;
    }
    if (canvas.width !== w || canvas.height !== h) {
      canvas.width = w;
      canvas.height = h;
      fitCanvas();
    }
  }

  function onText(data) {
    let msg;
    try {
      msg = JSON.parse(data);
    } catch (e) {
      console.error('panel: message is not JSON', e);
      return;
    }
    if (!msg || typeof msg !== 'object') return;
    switch (msg.type) {
      case 'hello':
        applyHello(msg);
        retries = 0;
        setState('connected', 'Connected');
        hideNotice();
        setKeysEnabled(true);
        break;
      case 'labels':
        setLabels(msg.labels);
        break;
      case 'status':
        showStatus(String(msg.text ?? '').slice(0, 500));
        break;
      case 'busy':
        busy = true;
        break;
      default:
        break;
    }
  }

  async function applyFrame(buffer, gen) {
    const rects = parseScreenFrame(buffer, canvas.width, canvas.height);
    const pixels = await Promise.all(rects.map((r) => inflateExact(r.zlib, r.w * r.h * 4)));
    if (gen !== generation) return;
    rects.forEach((r, i) => {
      const data = new Uint8ClampedArray(pixels[i].buffer, 0, r.w * r.h * 4);
      ctx.putImageData(new ImageData(data, r.w, r.h), r.x, r.y);
    });
    framesApplied++;
    // For a reader outside (the browser tests): how many frames, and when the last.
    canvas.dataset.frames = String(framesApplied);
    canvas.dataset.frameAt = String(Date.now());
  }

  function startAgain(socket, why) {
    console.error(`panel: ${why}: starting again from a whole screen`);
    resync = true;
    socket.close(1000, 'resync');
  }

  function onBinary(buffer, gen, socket) {
    if (resync) return;
    if (queued >= MAX_QUEUED_FRAMES) {
      startAgain(socket, `${queued} screen frames waiting`);
      return;
    }
    queued++;
    frames = frames
      .then(() => applyFrame(buffer, gen))
      .catch((e) => {
        // The canvas no longer matches the screen.
        if (gen === generation && !resync) startAgain(socket, `screen frame dropped: ${e.message}`);
      })
      .finally(() => {
        if (gen === generation) queued--;
      });
  }

  function scheduleRetry() {
    clearTimeout(retryTimer);
    const delay = RETRY_MS[Math.min(retries, RETRY_MS.length - 1)];
    retries++;
    setState('retrying', `Connection lost: trying again in ${Math.round(delay / 1000)} s`, true);
    showNotice('Connection to the amplifier lost. Trying again…', true);
    retryTimer = setTimeout(connect, delay);
  }

  // A socket refused before it opened may mean the session is gone (the program
  // restarted): the page itself then sends us to the log-in.
  async function sessionGone() {
    try {
      const r = await fetch('/', { redirect: 'manual', cache: 'no-store', credentials: 'same-origin' });
      return r.type === 'opaqueredirect' || r.status === 303;
    } catch (e) {
      return false;
    }
  }

  function connect() {
    clearTimeout(retryTimer);
    retryTimer = null;
    if (ws && ws.readyState <= WebSocket.OPEN) return;
    const gen = ++generation;
    busy = false;
    resync = false;
    queued = 0;
    frames = Promise.resolve();
    setState('connecting', 'Connecting…');
    const proto = location.protocol === 'https:' ? 'wss:' : 'ws:';
    let socket;
    try {
      socket = new WebSocket(`${proto}//${location.host}/ws`, 'paxion-panel');
    } catch (e) {
      console.error('panel: cannot open the connection', e);
      scheduleRetry();
      return;
    }
    ws = socket;
    socket.binaryType = 'arraybuffer';
    let opened = false;
    socket.onopen = () => {
      if (gen === generation) opened = true;
    };
    socket.onmessage = (ev) => {
      if (gen !== generation) return;
      if (typeof ev.data === 'string') onText(ev.data);
      else onBinary(ev.data, gen, socket);
    };
    socket.onclose = async (ev) => {
      if (gen !== generation) return;
      ws = null;
      forgetHeld();
      setKeysEnabled(false);
      if (busy || ev.code === CLOSE_BUSY) {
        setState('busy', 'All panel places are in use', true);
        showNotice('All 4 panel places are in use. Close another panel, then connect again.', true);
      } else if (ev.code === CLOSE_IDLE) {
        setState('idle', 'Closed after 30 minutes without use', true);
        showNotice('This panel was closed after 30 minutes without use.', true);
      } else if (resync && Date.now() - lastResyncAt >= RESYNC_QUIET_MS) {
        lastResyncAt = Date.now();
        connect();
      } else if (!opened && (await sessionGone())) {
        if (gen === generation) location.assign('/login');
      } else if (gen === generation) {
        scheduleRetry();
      }
    };
  }

  // Crisp pixels when the screen is drawn at its size or larger; smoothed when a
  // small window draws it smaller, where dropped pixel rows would eat the texts.
  function fitCanvas() {
    const shown = canvas.getBoundingClientRect().width * (window.devicePixelRatio || 1);
    canvas.classList.toggle('smaller', shown + 0.5 < canvas.width);
  }
  if (typeof ResizeObserver !== 'undefined') new ResizeObserver(fitCanvas).observe(canvas);
  window.addEventListener('resize', fitCanvas);

  keys.forEach((k, i) => {
    const n = i + 1;
    k.addEventListener('pointerdown', (e) => {
      if (e.pointerType === 'mouse' && e.button !== 0) return;
      e.preventDefault();
      press(n, `p${e.pointerId}`);
    });
    for (const type of ['pointerup', 'pointercancel', 'pointerleave']) {
      k.addEventListener(type, (e) => release(n, `p${e.pointerId}`));
    }
    k.addEventListener('contextmenu', (e) => e.preventDefault());
    // Space or Enter on the focused button holds it like a finger.
    k.addEventListener('keydown', (e) => {
      if (e.key !== ' ' && e.key !== 'Enter') return;
      e.preventDefault();
      if (!e.repeat) press(n, 'focus');
    });
    k.addEventListener('keyup', (e) => {
      if (e.key !== ' ' && e.key !== 'Enter') return;
      e.preventDefault();
      release(n, 'focus');
    });
    // A click without a pointer (a screen reader's activation) is a short press.
    k.addEventListener('click', (e) => {
      if (e.detail !== 0 || holders[i].size) return;
      press(n, 'click');
      release(n, 'click');
    });
  });

  // Keys 1-6, top row or keypad (by position, so a shift let go first does not
  // leave a button held).
  function keyNumber(e) {
    const m = /^(?:Digit|Numpad)([1-9])$/.exec(e.code || '') || /^([1-9])$/.exec(e.key || '');
    const n = m ? Number(m[1]) : 0;
    return n <= KEY_COUNT ? n : 0;
  }
  document.addEventListener('keydown', (e) => {
    if (e.ctrlKey || e.altKey || e.metaKey) return;
    const n = keyNumber(e);
    if (!n) return;
    e.preventDefault();
    if (!e.repeat) press(n, `key${n}`);
  });
  document.addEventListener('keyup', (e) => {
    const n = keyNumber(e);
    if (n) release(n, `key${n}`);
  });
  // A button must never stay held behind the user's back.
  window.addEventListener('blur', releaseAll);
  window.addEventListener('pagehide', releaseAll);
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'hidden') releaseAll();
    else if (!ws && retryTimer) connect();
  });
  window.addEventListener('online', () => {
    if (!ws && retryTimer) connect();
  });
  reconnect.addEventListener('click', () => {
    retries = 0;
    connect();
  });

  setLabels([]);
  setKeysEnabled(false);
  fitCanvas();
  connect();
}
