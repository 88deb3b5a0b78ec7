'use strict';
// The browser example (examples/browser) as a user runs it: its server started as a process, its
// page opened in Chromium, the page's buttons pressed, and what the page logs checked.
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const path = require('node:path');
const readline = require('node:readline');
const test = require('node:test');

const { launchChromium, unavailable } = require('./support/chromium');
const { moduleMissing } = require('./support/module_server');

const SERVER = path.join(__dirname, '..', '..', 'examples', 'browser', 'server.js');

// Starts the example's server on a free HTTP port; resolves the page's address.
function startExample() {
  const child = spawn(process.execPath, [SERVER], { env: { ...process.env, PORT: '0' }, stdio: ['ignore', 'pipe', 'inherit'] });
  const lines = [];
  const address = new Promise((resolve, reject) => {
    readline.createInterface({ input: child.stdout }).on('line', (line) => {
      lines.push(line);
      const page = /^open (http:\S+) in Chromium$/.exec(line);
      if (page) resolve(page[1]);
    });
    child.once('exit', (code) => reject(new Error(`example server exited with ${code}: ${lines.join('\n')}`)));
  });
  return { child, address, lines };
}

test('the browser example serves its page and echoes what the page sends', { timeout: 60_000 }, async (t) => {
  const missing = unavailable() ?? moduleMissing();
  if (missing) {
    t.skip(missing);
    return;
  }
  const example = startExample();
  t.after(() => example.child.kill('SIGINT'));
  const url = await example.address;
  const browser = await launchChromium({ onConsole: (text) => t.diagnostic(`page: ${text}`) });
  t.after(() => browser.close());
  const { page } = browser;
  const logged = (text) => page.waitForFunction((s) => document.getElementById('log').textContent.includes(s), text);
  await page.goto(url);
  await page.waitForFunction(() => !document.getElementById('send').disabled);
  await page.click('#send');
  await logged('datagram back');
  await page.click('#close');
  await logged('session closed');
  const lines = (await page.evaluate(() => document.getElementById('log').textContent)).trim().split('\n');
  assert.match(lines[0], /^session ready: https:\/\/127\.0\.0\.1:\d+\/echo$/);
  assert.deepEqual(lines.slice(1).sort(), [
    'datagram back: hello, server',
    'session closed: code 1, reason "user closed"',
    'stream echo: hello, server',
  ]);
});
