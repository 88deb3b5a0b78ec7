'use strict';
// What w3c.test.js runs the W3C scenarios with: the scenario server (w3c_server.mjs) in a
// process of its own, the page server that serves w3c_page.html and collects what the page
// posts, and headless Chromium and Firefox started on that page without a driver.
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');

const HERE = __dirname;

function findOnPath(names) {
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    for (const name of names) {
      const candidate = path.join(dir, name);
      try {
        fs.accessSync(candidate, fs.constants.X_OK);
        return candidate;
      } catch {}
    }
  }
  return null;
}

// The scenario server; resolves { base, hash, stop() } once it listens.
function startScenarioServer() {
  const child = spawn(process.execPath, [path.join(HERE, 'w3c_server.mjs')], { stdio: ['pipe', 'pipe', 'inherit'] });
  const exited = new Promise((resolve) => child.once('exit', resolve));
  return new Promise((resolve, reject) => {
    const lines = readline.createInterface({ input: child.stdout });
    lines.on('line', (line) => {
      const event = JSON.parse(line);
      if (event.event === 'listening') {
        resolve({
          base: `https://127.0.0.1:${event.port}`,
          hash: event.hash,
          stop: () => { child.stdin.end(); return exited; },
        });
      }
    });
    child.once('exit', (code) => reject(new Error(`scenario server exited with ${code}`)));
  });
}

// Serves the page and the scenarios on 127.0.0.1 (a secure context) and collects the results a
// page posts. `run(names, server)` resolves the page's URL and a promise of { results, userAgent }.
async function startPageServer() {
  const files = { '/w3c_page.html': 'text/html', '/w3c_scenarios.mjs': 'text/javascript' };
  let current = null;
  const web = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    if (req.method === 'POST') {
      let body = '';
      req.on('data', (data) => { body += data; });
      req.on('end', () => {
        res.writeHead(204).end();
        if (!current) return;
        const message = JSON.parse(body);
        if (url.pathname === '/result') current.results[message.name] = message.error ? { error: message.error } : message.result;
        if (url.pathname === '/done') current.resolve({ results: current.results, userAgent: message.userAgent });
      });
      return;
    }
    const type = files[url.pathname];
    if (!type) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'content-type': `${type}; charset=utf-8`, 'cache-control': 'no-store' });
    fs.createReadStream(path.join(HERE, url.pathname.slice(1))).pipe(res);
  });
  await new Promise((resolve) => web.listen(0, '127.0.0.1', resolve));
  const origin = `http://127.0.0.1:${web.address().port}`;
  return {
    run(names, server) {
      const done = new Promise((resolve) => { current = { results: {}, resolve }; });
      const query = new URLSearchParams({ base: server.base, hash: server.hash, names: names.join(',') });
      return { url: `${origin}/w3c_page.html?${query}`, done };
    },
    close: () => new Promise((resolve) => web.close(resolve)),
  };
}

// Preferences of a fresh Firefox profile: no first-run pages, no network traffic of its own, and
// WebTransport with its datagrams on (the defaults of this Firefox, said out loud).
const FIREFOX_PREFS = {
  'browser.shell.checkDefaultBrowser': false,
  'browser.startup.homepage_override.mstone': 'ignore',
  'browser.aboutwelcome.enabled': false,
  'datareporting.policy.dataSubmissionEnabled': false,
  'toolkit.telemetry.reportingpolicy.firstRun': false,
  'app.update.enabled': false,
  'app.normandy.enabled': false,
  'network.captive-portal-service.enabled': false,
  'network.connectivity-service.enabled': false,
  'extensions.update.enabled': false,
  'network.http.http3.enable': true,
  'network.webtransport.enabled': true,
  'network.webtransport.datagrams.enabled': true,
};

const BROWSERS = {
  chromium: {
    names: ['chromium', 'chromium-browser'],
    args(profile, url) {
      const args = ['--headless', `--user-data-dir=${profile}`, '--no-first-run', '--no-default-browser-check',
        '--disable-background-networking', '--disable-component-update', '--disable-sync', '--disable-gpu'];
      if (process.getuid?.() === 0) args.push('--no-sandbox');
      return [...args, url];
    },
  },
  firefox: {
    names: ['firefox-esr', 'firefox'],
    args(profile, url) {
      const prefs = Object.entries(FIREFOX_PREFS).map(([k, v]) => `user_pref(${JSON.stringify(k)}, ${JSON.stringify(v)});`);
      fs.writeFileSync(path.join(profile, 'user.js'), `${prefs.join('\n')}\n`);
      return ['--headless', '--no-remote', '--profile', profile, url];
    },
  },
};

function findBrowser(kind) {
  const override = process.env[kind === 'chromium' ? 'WT_CHROMIUM' : 'WT_FIREFOX'];
  return override || findOnPath(BROWSERS[kind].names);
}

// Starts `kind` headless on `url` with a fresh profile; resolves nothing, returns { stop() }.
function launchBrowser(kind, url) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), `wt-w3c-${kind}-`));
  // Its own process group, so that stopping it stops the helper processes it started as well.
  const child = spawn(findBrowser(kind), BROWSERS[kind].args(profile, url), { stdio: 'ignore', detached: true });
  const exited = new Promise((resolve) => child.once('exit', resolve));
  return {
    async stop() {
      try {
        process.kill(-child.pid, 'SIGTERM');
      } catch {
        // already gone
      }
      await exited;
      fs.rmSync(profile, { recursive: true, force: true, maxRetries: 10 });
    },
  };
}

module.exports = { startScenarioServer, startPageServer, launchBrowser, findBrowser };
