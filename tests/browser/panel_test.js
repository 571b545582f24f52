// The real program's web panel in Debian's Chromium. Started by panel_program_test
// (the program against the emulators, the panel switched on), with:
//   PAXION_URL        http://127.0.0.1:PORT
//   PAXION_ROOT       the program's root folder (DIR/dev/fb0 is its screen)
//   PAXION_PASSWORD   the panel's password; empty: the panel is open on 127.0.0.1
//   PAXION_SCREENSHOT where to save a picture of the panel page (optional)
// Presses are held as long as a finger would (200 ms); everything else waits for
// what it expects, with a deadline.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const { launch, watchedPage, canvasRGBA, framebufferRGBA, comparePixels, waitFor } = require('./browser.js');

const URL_BASE = process.env.PAXION_URL;
const ROOT = process.env.PAXION_ROOT;
const PASSWORD = process.env.PAXION_PASSWORD || '';
const SCREENSHOT = process.env.PAXION_SCREENSHOT || '';
const FB = `${ROOT}/dev/fb0`;
const TICK_MS = 40;
const PRESS_MS = 200;
const BAR_START = 430 * 800 * 4;  // the buttons' label bar at the foot of the screen

const framebuffer = () => framebufferRGBA(FB);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function viewType() {
  const m = /^ViewType: *(\d+)/m.exec(fs.readFileSync(`${ROOT}/opt/set/setup.txt`, 'utf8'));
  return m ? Number(m[1]) : -1;
}

const bar = (rgba) => rgba.subarray(BAR_START);
const aboveBar = (rgba) => rgba.subarray(0, BAR_START);

// Waits until the canvas shows exactly what the framebuffer holds, and the
// framebuffer is a screen the step leads to (accept); returns it. A step's screen
// may take a few ticks to be drawn whole.
async function canvasEqualsFramebuffer(page, what, accept = () => true) {
  let last = null;
  try {
    return await waitFor(what, async () => {
      const fb = framebuffer();
      if (!fb || !accept(fb)) return null;
      last = comparePixels(await canvasRGBA(page), fb);
      return last.differ === 0 ? fb : null;
    }, 30000, 20);
  } catch (e) {
    throw new Error(`${e.message}; last comparison: ${JSON.stringify(last)}`);
  }
}

// Does act (a press), then waits for a screen it leads to (accept) on the canvas,
// and says how long the canvas took: from the moment that state is first seen in
// the file (polled every few ms meanwhile) to the page's
// drawing of the frame that made the canvas equal to it (the same clock). Reported,
// not asserted: the benchmarks judge speed.
async function followDelay(page, what, accept, act) {
  const firstSeen = new Map();
  const digest = (rgba) => crypto.createHash('sha1').update(rgba).digest('hex');
  const poll = () => {
    const f = framebuffer();
    const h = f && digest(f);
    if (h && !firstSeen.has(h)) firstSeen.set(h, Date.now());
  };
  poll();
  const timer = setInterval(poll, 10);
  let shown;
  try {
    await act();
    shown = await canvasEqualsFramebuffer(page, what, accept);
  } finally {
    clearInterval(timer);
  }
  const drawnAt = Number(await page.$eval('#screen', (c) => c.dataset.frameAt));
  const seenAt = firstSeen.get(digest(shown));
  if (seenAt) {
    const ms = Math.max(0, drawnAt - seenAt);
    console.log(`# ${what}: drawn on the canvas ${ms} ms (${(ms / TICK_MS).toFixed(1)} ticks) after it was in the framebuffer`);
  }
  return shown;
}

async function center(page, n) {
  const box = await (await page.$(`.key[data-key="${n}"]`)).boundingBox();
  return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
}

async function holdButton(page, n, ms) {
  const c = await center(page, n);
  await page.mouse.move(c.x, c.y);
  await page.mouse.down();
  await sleep(ms);
  await page.mouse.up();
}

const labels = (page) => page.$$eval('.key', (ks) => ks.map((k) => k.innerText.split('\n')[0].trim()));
const state = (page) => page.evaluate(() => document.body.dataset.state);

const openPanel = (context, faults) => watchedPage(context, faults, 960, 760);

async function logIn(page, password) {
  await page.goto(`${URL_BASE}/`);
  assert.equal(new URL(page.url()).pathname, '/login', 'without a session / leads to the log-in');
  await page.type('#password', password);
  await Promise.all([page.waitForNavigation(), page.click('button[type=submit]')]);
}

let browser;
test.before(async () => {
  assert.ok(URL_BASE && ROOT, 'PAXION_URL and PAXION_ROOT must be set');
  browser = await launch();
});
test.after(async () => {
  if (browser) await browser.close();
});

test('a wrong password is refused', { skip: !PASSWORD && 'the panel has no password' }, async () => {
  const context = await browser.createBrowserContext();
  const faults = [];
  const page = await openPanel(context, faults);
  await logIn(page, `${PASSWORD}x`);
  const url = new URL(page.url());
  assert.equal(url.pathname, '/login');
  assert.equal(url.searchParams.get('failed'), '1');
  assert.equal(await page.$eval('#failed', (f) => !f.hidden && f.textContent), 'Wrong password');
  assert.equal(await page.$('#screen'), null);
  // Nor does the screen's WebSocket open for this browser.
  const opened = await page.evaluate(
    () =>
      new Promise((resolve) => {
        const ws = new WebSocket(`ws://${location.host}/ws`, 'paxion-panel');
        ws.onopen = () => resolve(true);
        ws.onclose = () => resolve(false);
      }),
  );
  assert.equal(opened, false);
  assert.deepEqual(faults.filter((f) => !/WebSocket|40[13]|Failed to load resource/.test(f)), []);
  await context.close();
});

test('the live screen, the buttons and the keys', async () => {
  const context = await browser.createBrowserContext();
  const faults = [];
  const page = await openPanel(context, faults);
  if (PASSWORD) await logIn(page, PASSWORD);
  else await page.goto(`${URL_BASE}/`);
  assert.equal(new URL(page.url()).pathname, '/');
  await waitFor('connected', async () => (await state(page)) === 'connected', 30000);

  // The whole screen, pixel for pixel, and the labels the screen shows.
  let screen = await canvasEqualsFramebuffer(page, 'the canvas equal to the framebuffer');
  await waitFor('the main screen labels', async () => (await labels(page))[4] === 'SET');
  assert.equal((await labels(page))[5], 'VIEW');
  assert.match(await page.$eval('#status', (s) => s.textContent), /\S/);

  if (SCREENSHOT) await page.screenshot({ path: SCREENSHOT });

  // A second page (with the same session) sees the same screen.
  const second = await openPanel(context, faults);
  await second.goto(`${URL_BASE}/`);
  await canvasEqualsFramebuffer(second, 'the second page equal to the framebuffer');
  // Back to the first window, as a user would before typing: keys go to the window
  // that has the focus, and the second page just took it.
  await page.bringToFront();

  // Key 6 (VIEW, a short press): the next view, kept in setup.txt.
  const view = viewType();
  assert.ok(view >= 1, `ViewType in setup.txt: ${view}`);
  const before = screen;
  screen = await followDelay(page, 'the next view', (fb) => !aboveBar(fb).equals(aboveBar(before)), async () => {
    await page.keyboard.down('6');
    await sleep(PRESS_MS);
    await page.keyboard.up('6');
    await waitFor(`ViewType ${view % 5 + 1} in setup.txt`, () => viewType() === view % 5 + 1, 30000);
  });
  await canvasEqualsFramebuffer(second, 'the next view on the second page');

  // VIEW held for a second: the status page (its own picture and labels), and the
  // view stays as it is.
  const main = screen;
  screen = await followDelay(page, 'the status page',
    (fb) => !aboveBar(fb).equals(aboveBar(main)) && !bar(fb).equals(bar(main)), async () => {
      await holdButton(page, 6, 1000);
      await waitFor('the status page labels', async () => (await labels(page))[0] === 'BACK');
    });
  assert.equal(viewType(), view % 5 + 1, 'a long press is not a short one');
  // Button 1 leaves it.
  const status = screen;
  screen = await followDelay(page, 'back on the main screen', (fb) => !bar(fb).equals(bar(status)), async () => {
    await holdButton(page, 1, PRESS_MS);
    await waitFor('the main screen labels', async () => (await labels(page))[4] === 'SET');
  });

  // A click on SET: the menu on the canvas and in the framebuffer, with its labels.
  const mainScreen = screen;
  const set = await center(page, 5);
  screen = await followDelay(page, 'the menu', (fb) => !bar(fb).equals(bar(mainScreen)), async () => {
    await page.mouse.click(set.x, set.y, { delay: PRESS_MS });
    await waitFor('the menu labels', async () => (await labels(page))[0] === 'BACK');
  });
  await canvasEqualsFramebuffer(second, 'the menu on the second page');

  // Back to the main screen (button 1 in the menu), as the next test expects.
  await holdButton(page, 1, PRESS_MS);
  await waitFor('the main screen labels', async () => (await labels(page))[4] === 'SET', 30000);
  assert.deepEqual(faults, []);
  await context.close();
});
