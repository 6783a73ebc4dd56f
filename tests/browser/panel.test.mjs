// The panel as a person uses it, in the system's headless Chromium driven by
// Playwright, against simulated boards with the wire's real timing:
//   HALVEXCTL=build/dev/tools/halvexctl/halvexctl HALVEX_SIM_DIR=build/dev/sim \
//     [CHROMIUM=/usr/bin/chromium] [SCREENSHOT=build/panel.png] node --test tests/browser
import { spawn, execFileSync } from 'node:child_process';
import { once } from 'node:events';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { chromium } from 'playwright-core';

const program = process.env.HALVEXCTL;
const simDir = process.env.HALVEX_SIM_DIR;
const screenshot = process.env.SCREENSHOT || 'build/panel.png';

function findChromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const name of ['chromium', 'chromium-browser', 'google-chrome']) {
    try {
      return execFileSync('sh', ['-c', `command -v ${name}`]).toString().trim();
    } catch {
      // not this one
    }
  }
  throw new Error('no Chromium on PATH: install Debian\'s chromium or set CHROMIUM');
}

let panel;
let url;
let browser;
let page;

before(async () => {
  assert.ok(program && simDir, 'set HALVEXCTL and HALVEX_SIM_DIR');
  panel = spawn(program, ['panel', '--port', '0'], {
    env: { ...process.env, LD_LIBRARY_PATH: simDir, HALVEX_SIM: 'timing;board:0,inputs=0.0.0x5A.0;board:1' },
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  let printed = '';
  url = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`the panel printed no address: ${printed}`)), 20000);
    panel.stdout.on('data', (chunk) => {
      printed += chunk;
      const found = printed.match(/http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]+/);
      if (found) {
        clearTimeout(timer);
        resolve(found[0]);
      }
    });
  });
  browser = await chromium.launch({
    executablePath: findChromium(),
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
  page = await browser.newPage({ viewport: { width: 1280, height: 1500 } });
  await page.goto(url);
  await page.waitForSelector('#board option', { state: 'attached' });
});

after(async () => {
  if (browser) await browser.close();
  if (panel && panel.exitCode === null) {
    panel.kill('SIGINT');
    await once(panel, 'exit');
  }
});

const pin = (port, i, what) => page.locator(`.pin[data-port="${port}"][data-pin="${i}"][data-what="${what}"]`);

test('the address moves the token into a cookie and the page lists the boards', async () => {
  assert.equal(new URL(page.url()).search, '', 'the token is gone from the address');
  const boards = await page.locator('#board option').allTextContents();
  assert.deepEqual(boards, ['0: firmware 1.2.0.3', '1: firmware 1.2.0.3']);
  await page.waitForFunction(() => /reads of every port a second/.test(document.getElementById('rate').textContent));
});

test('the input pins show what the outside holds', async () => {
  // inputs=0.0.0x5A.0: port A's pins held at 0x5A.
  const expected = [0, 1, 0, 1, 1, 0, 1, 0];
  for (let i = 0; i < 8; ++i) await assert.doesNotReject(pin('a', i, 'pins').filter({ hasText: String(expected[i]) }).waitFor());
});

test('port A made outputs, a flipped pin reads back from its latch', async () => {
  for (let i = 0; i < 4; ++i) {
    await pin('a', i, 'direction').click();
    await pin('a', i, 'direction').filter({ hasText: 'out' }).waitFor();
  }
  // Pins 1 and 3 now show the latch, 0, instead of the outside's 1.
  await pin('a', 1, 'pins').filter({ hasText: '0' }).waitFor();
  await pin('a', 0, 'latch').click();
  await pin('a', 0, 'latch').filter({ hasText: '1' }).waitFor();
  await pin('a', 0, 'pins').filter({ hasText: '1' }).waitFor();
  await page.locator('#values-a').filter({ hasText: 'output 0x01' }).waitFor();
});

test('a pattern uploads to 100 % and the generator runs', async () => {
  await page.locator('#clock-period').fill('1000');
  await page.locator('#plan').filter({ hasText: 'step code 5 and loop count 48' }).waitFor();
  await page.locator('#clock-set').click();
  const pattern = Buffer.alloc(4096, 0).map((_, i) => i & 0xff);
  await page.locator('#file').setInputFiles({ name: 'pattern.bin', mimeType: 'application/octet-stream', buffer: pattern });
  await page.locator('#progress-text').filter({ hasText: /^[1-9]\d? % of 4096 bytes|0 % of 4096/ }).first().waitFor();
  await page.locator('#progress-text').filter({ hasText: '100 % of 4096 bytes' }).waitFor({ timeout: 30000 });
  await page.locator('#pattern-state').filter({ hasText: 'idle' }).waitFor();
  await page.locator('#run').click();
  await page.locator('#pattern-state').filter({ hasText: 'running' }).waitFor();
  assert.equal(await page.locator('#message').isHidden(), true, await page.locator('#message').textContent());
});

test('a board that refuses is named with the operation', async () => {
  await page.locator('#option-request').fill('zz');
  await page.locator('#option-send').click();
  await page.locator('#message').filter({ hasText: 'not hexadecimal' }).waitFor();
  await page.locator('#option-request').fill('01 02');
  await page.locator('#option-send').click();
  await page.locator('#option-reply').filter({ hasText: /0x[0-9A-F]{2} 0x[0-9A-F]{2}/ }).waitFor();
});

test('the panel as a person sees it', async () => {
  await page.waitForTimeout(2500); // a few seconds of the strip chart
  mkdirSync(path.dirname(screenshot), { recursive: true });
  await page.screenshot({ path: screenshot, fullPage: true });
});
