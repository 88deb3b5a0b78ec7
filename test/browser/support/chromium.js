'use strict';
// Launches the chromium found on PATH through playwright-core, headless, with a
// fresh empty profile. `unavailable()` says why the browser tests cannot run
// here (no chromium on PATH, no playwright-core), or null.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const NAMES = ['chromium', 'chromium-browser'];

function findOnPath(names) {
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    if (!dir) continue;
    for (const name of names) {
      const candidate = path.join(dir, name);
      try {
        fs.accessSync(candidate, fs.constants.X_OK);
        if (fs.statSync(candidate).isFile()) return candidate;
      } catch {}
    }
  }
  return null;
}

function findChromium() {
  return process.env.WT_CHROMIUM || findOnPath(NAMES);
}

function loadPlaywright() {
  try {
    return require('playwright-core');
  } catch {
    return null;
  }
}

function unavailable() {
  if (!findChromium()) return 'chromium is not on PATH (the setup installs Debian\'s chromium)';
  if (!loadPlaywright()) return 'playwright-core is not installed (npm install)';
  return null;
}

// Starts chromium and opens one page. Options: netLog (a file for chromium's
// net-log, all bytes captured; also taken from WT_BROWSER_NETLOG), onConsole
// (called with each console message of the page). Returns { page, close }.
async function launchChromium({ netLog = process.env.WT_BROWSER_NETLOG, onConsole } = {}) {
  const { chromium } = loadPlaywright();
  const userDataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'wt-chromium-'));
  const args = [
    '--headless',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
    '--no-first-run',
    '--no-default-browser-check',
  ];
  if (netLog) args.push(`--log-net-log=${netLog}`, '--net-log-capture-mode=Everything');
  const isRoot = process.getuid?.() === 0;
  // launchPersistentContext takes the profile directory that --user-data-dir would name.
  const context = await chromium.launchPersistentContext(userDataDir, {
    executablePath: findChromium(),
    headless: true,
    chromiumSandbox: !isRoot, // playwright adds --no-sandbox when this is false
    args,
  });
  const page = context.pages()[0] ?? (await context.newPage());
  if (onConsole) page.on('console', (message) => onConsole(message.text()));
  return {
    page,
    async close() {
      await context.close();
      fs.rmSync(userDataDir, { recursive: true, force: true });
    },
  };
}

module.exports = { findChromium, launchChromium, unavailable };
