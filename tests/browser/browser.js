// Debian's Chromium, headless, through puppeteer-core (which never downloads a
// browser), with a fresh profile that is removed again on close.
'use strict';
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const puppeteer = require('puppeteer-core');

const CHROMIUM = process.env.PAXION_CHROMIUM || '/usr/bin/chromium';

async function launch() {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'paxion-chromium-'));
  const browser = await puppeteer.launch({
    executablePath: CHROMIUM,
    headless: true,
    // Our own flags only: puppeteer's defaults would bring their own --headless.
    ignoreDefaultArgs: true,
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--remote-debugging-pipe',
      `--user-data-dir=${profile}`,
      'about:blank',
    ],
    pipe: true,
    protocolTimeout: 60000,
  });
  const close = browser.close.bind(browser);
  browser.close = async () => {
    try {
      await close();
    } finally {
      fs.rmSync(profile, { recursive: true, force: true });
    }
  };
  return browser;
}

module.exports = { launch };

// The canvas's pixels as RGBA bytes (base64 on the way: a plain array of 1.5 million
// numbers would be slow to carry over the protocol).
async function canvasRGBA(page) {
  const b64 = await page.evaluate(() => {
    const c = document.getElementById('screen');
    const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    let s = '';
    for (let i = 0; i < d.length; i += 0x8000) s += String.fromCharCode.apply(null, d.subarray(i, i + 0x8000));
    return btoa(s);
  });
  return Buffer.from(b64, 'base64');
}

// The simulated framebuffer file (4 bytes a pixel: B, G, R, unused) as RGBA.
function framebufferRGBA(file, width = 800, height = 480) {
  const fb = fs.readFileSync(file);
  const out = Buffer.alloc(width * height * 4);
  if (fb.length < out.length) return null;
  for (let i = 0; i < out.length; i += 4) {
    out[i] = fb[i + 2];
    out[i + 1] = fb[i + 1];
    out[i + 2] = fb[i];
    out[i + 3] = 255;
  }
  return out;
}

// How many pixels differ, and where the first one is.
function comparePixels(a, b, width = 800) {
  if (!a || !b || a.length !== b.length) return { differ: -1, first: null };
  let differ = 0;
  let first = null;
  for (let i = 0; i < a.length; i += 4) {
    if (a[i] !== b[i] || a[i + 1] !== b[i + 1] || a[i + 2] !== b[i + 2] || a[i + 3] !== b[i + 3]) {
      if (!first) first = { x: (i / 4) % width, y: Math.floor(i / 4 / width), got: [...a.subarray(i, i + 4)], want: [...b.subarray(i, i + 4)] };
      differ++;
    }
  }
  return { differ, first };
}

// Polls fn until it returns something truthy, or throws after ms with what it saw last.
async function waitFor(what, fn, ms = 20000, every = 50) {
  const end = Date.now() + ms;
  let last;
  for (;;) {
    last = await fn();
    if (last) return last;
    if (Date.now() > end) throw new Error(`timed out after ${ms} ms waiting for ${what}`);
    await new Promise((r) => setTimeout(r, every));
  }
}

// A new page of `owner` (the browser or a browser context) that collects script
// errors, console errors and Content-Security-Policy violations into faults.
async function watchedPage(owner, faults, width, height) {
  const page = await owner.newPage();
  await page.setViewport({ width, height });
  page.on('pageerror', (e) => faults.push(String(e)));
  page.on('console', (m) => {
    if (m.type() === 'error') faults.push(m.text());
  });
  await page.evaluateOnNewDocument(() => {
    document.addEventListener('securitypolicyviolation', (e) => console.error(`CSP: ${e.violatedDirective} ${e.blockedURI}`));
  });
  return page;
}

module.exports.watchedPage = watchedPage;
module.exports.canvasRGBA = canvasRGBA;
module.exports.framebufferRGBA = framebufferRGBA;
module.exports.comparePixels = comparePixels;
module.exports.waitFor = waitFor;
