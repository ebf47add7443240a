// Runs the launcher page in headless Chromium with a fake bridge. The page is
// served from the work tree through request routes under the same strict
// Content-Security-Policy as the real program; any other request is refused
// and recorded, so a test can prove that the page loads nothing from outside.
'use strict';

const fs = require('node:fs');
const path = require('node:path');
const assert = require('node:assert/strict');
const { chromium } = require('playwright-core');

const ROOT = path.resolve(__dirname, '..', '..');
const ORIGIN = 'http://launcher.test';
const PAGE_URL = `${ORIGIN}/src/index.html`;
const ARTIFACTS = path.join(ROOT, 'artifacts', 'page');
const CSP = "default-src 'self'";
const SERVED_FOLDERS = ['src', 'assets'];
const CONTENT_TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.ttf': 'font/ttf',
  '.jpg': 'image/jpeg',
  '.png': 'image/png',
};

// Commands the real bridge knows; anything else is refused like it would be.
// Written from the launcher's command list (scripts/update-command-docs.sh).
const KNOWN_COMMANDS = new Set(JSON.parse(fs.readFileSync(path.join(__dirname, 'known_commands.json'), 'utf8')));

// axe-core goes in through the debugging protocol, which the page's
// Content-Security-Policy does not cover, so the page itself stays as served.
// The page's clock is paused and axe waits on timers between its rules: it gets
// timers of its own that run as soon as the page is idle, whatever the delay.
const AXE_SOURCE = `(() => {
  const waiting = new Map();
  let nextId = 1;
  const channel = new MessageChannel();
  channel.port1.onmessage = ({ data }) => {
    const run = waiting.get(data);
    waiting.delete(data);
    if (run) run();
  };
  const setTimeout = (fn, ms, ...args) => {
    const id = nextId++;
    waiting.set(id, () => fn(...args));
    channel.port2.postMessage(id);
    return id;
  };
  const clearTimeout = (id) => { waiting.delete(id); };
  ${fs.readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8')}
})()`;

const FALLBACK_STATUS = { realms: [{ id: 1, name: 'Тарвен', isOnline: false, onlineCount: 0 }] };

// The stored settings of a first start, and of a player with a game folder.
const NO_FOLDER = Object.freeze({ game_path: '', auto_update_addons: true, skip_browser_confirm: false, download_speed_limit: 0 });
const FOLDER = Object.freeze({ ...NO_FOLDER, game_path: '/games/emberfall' });

function defaultAnswers() {
  return {
    get_settings: NO_FOLDER,
    get_launcher_version: '1.1.1',
    get_news: { news: [] },
    get_server_status: FALLBACK_STATUS,
    get_manifest: { launcher_version: '1.1.1', launcher_url: 'https://example.invalid/Emberfall-Setup.exe',
      client: { base_url: 'https://files.example.invalid/client/', files: [] } },
    save_settings: true,
    force_enable_addons: { fixed: 0 },
    open_external: null,
    pause_download: { paused: true },
    delete_game_folder: { success: true },
    launch_game: { success: true },
  };
}

// Answer markers for the table: a refused call, and a call that never answers.
const reject = (text) => ({ __reject: text });
const NEVER = Symbol('never');

// What the page shows for an answer it cannot read.
const unreadable = (command) => `Внутренняя ошибка: неожиданный ответ команды ${command}`;

function deferred() {
  let resolve;
  const promise = new Promise((r) => { resolve = r; });
  return { promise, resolve, answer: () => promise };
}

// Installed before the page's modules on every load: window.launcher as the shell provides it.
function fakeBridgeScript() {
  const listeners = new Map();
  const call = async (command, args) => {
    const answer = await window.__bridgeAnswer(command, JSON.parse(JSON.stringify(args ?? {})));
    if (answer && typeof answer === 'object' && '__reject' in answer) throw new Error(answer.__reject);
    return answer === undefined ? null : answer.value;
  };
  const windowOp = (op) => () => call(`window.${op}`, {});
  window.__cspViolations = [];
  document.addEventListener('securitypolicyviolation', (e) => {
    window.__cspViolations.push(`${e.violatedDirective} ${e.blockedURI}`);
  });
  window.launcher = {
    invoke: (command, args = {}) => call(command, args),
    listen(event, handler) {
      if (!listeners.has(event)) listeners.set(event, []);
      listeners.get(event).push(handler);
    },
    unlisten(event, handler) {
      const list = listeners.get(event) || [];
      const at = list.indexOf(handler);
      if (at >= 0) list.splice(at, 1);
    },
    window: {
      minimize: windowOp('minimize'),
      close: windowOp('close'),
      startDragging: windowOp('startDragging'),
      query: (name) => call('window.query', { name }),
      request: (op, args) => call(`window.${op}`, args ?? {}),
    },
  };
  window.__emit = (event, payload) => {
    for (const handler of listeners.get(event) || []) handler(payload);
  };
  window.__listenerCount = (event) => (listeners.get(event) || []).length;
}

class PageHarness {
  async open() {
    this.browser = await chromium.launch({
      executablePath: '/usr/bin/chromium',
      args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
        '--disable-component-update', '--disable-sync'],
    });
    this.context = await this.browser.newContext({
      viewport: { width: 900, height: 550 },
      locale: 'en-US', // the page must not depend on the locale for its numbers
      timezoneId: 'Europe/Moscow',
      // The snow and the pulsing play button repaint every frame, which costs
      // software rendering most of a core, and hover transitions hold every
      // click until the element stands still; the motion test turns them on.
      reducedMotion: 'reduce',
    });
    this.page = await this.context.newPage();
    this.answers = defaultAnswers();
    this.calls = [];
    this.errors = [];
    this.external = [];
    this.requests = []; // every URL the page asked for since the last load
    this.callWaiters = new Set(); // woken by each bridge call
    this.page.on('pageerror', (error) => this.errors.push(error));
    await this.page.exposeFunction('__bridgeAnswer', (command, args) => this.answer(command, args));
    await this.page.route('**/*', (route) => this.serve(route));
    await this.page.addInitScript(fakeBridgeScript);
    await this.page.clock.install({ time: new Date('2025-03-05T12:00:00+03:00') });
    this.now = new Date('2025-03-05T12:00:00+03:00').getTime();
    return this;
  }

  async close() {
    await this.browser?.close();
  }

  async serve(route) {
    const url = new URL(route.request().url());
    this.requests.push(url.href);
    const relative = decodeURIComponent(url.pathname).replace(/^\/+/, '');
    const file = path.resolve(ROOT, relative);
    const allowed = url.origin === ORIGIN
      && SERVED_FOLDERS.some((folder) => file.startsWith(path.join(ROOT, folder) + path.sep));
    if (!allowed || !fs.existsSync(file)) {
      if (!allowed) this.external.push(route.request().url());
      await route.fulfill({ status: 404, body: '' });
      return;
    }
    await route.fulfill({
      status: 200,
      headers: {
        'content-type': CONTENT_TYPES[path.extname(file)] || 'application/octet-stream',
        'content-security-policy': CSP,
        'x-content-type-options': 'nosniff',
      },
      body: fs.readFileSync(file),
    });
  }

  async answer(command, args) {
    this.calls.push({ command, args });
    for (const wake of this.callWaiters) wake();
    this.callWaiters.clear();
    if (command.startsWith('window.')) return { value: null };
    if (!KNOWN_COMMANDS.has(command)) return reject(`unknown command \`${command}\``);
    let entry = this.answers[command];
    if (typeof entry === 'function') entry = await entry(args);
    if (entry === NEVER) return new Promise(() => {});
    if (entry === undefined) return reject(`no answer for \`${command}\` in this test`);
    if (entry && typeof entry === 'object' && '__reject' in entry) return entry;
    return { value: entry };
  }

  // Loads the page afresh with answers on top of the defaults; time is paused
  // so timers run only when a test moves the clock.
  async load(answers = {}, { waitFor = 'get_manifest' } = {}) {
    // Leave the previous page first, so moving the clock cannot fire its timers.
    await this.page.goto('about:blank');
    this.answers = { ...defaultAnswers(), ...answers };
    this.calls = [];
    this.errors = [];
    this.external = [];
    this.requests = [];
    this.now += 3600 * 1000;
    await this.page.clock.pauseAt(this.now);
    await this.page.goto(PAGE_URL, { waitUntil: 'domcontentloaded' });
    if (waitFor) await this.waitForCall(waitFor);
    await this.settle();
  }

  // Lets answered calls and the handlers behind them run.
  async settle() {
    for (let i = 0; i < 3; i += 1) await this.page.evaluate(() => new Promise((r) => queueMicrotask(r)));
  }

  // Polls until check() (run in node) holds; the page's own clock may be paused.
  async until(check, what = 'condition') {
    const deadline = Date.now() + 5000;
    for (;;) {
      if (await check()) return;
      if (Date.now() > deadline) assert.fail(`timed out waiting for ${what}`);
      await new Promise((r) => setTimeout(r, 10));
    }
  }

  async runFor(ms) {
    await this.page.clock.runFor(ms);
    await this.settle();
  }

  async waitForCall(command, count = 1) {
    const deadline = Date.now() + 5000;
    while (this.callsOf(command).length < count) {
      const left = deadline - Date.now();
      if (left <= 0) {
        assert.fail(`expected ${count} call(s) of ${command}; calls: ${this.calls.map((c) => c.command).join(', ')}`);
      }
      await new Promise((resolve) => {
        const timer = setTimeout(resolve, left);
        this.callWaiters.add(() => {
          clearTimeout(timer);
          resolve();
        });
      });
    }
    await this.settle();
  }

  callsOf(command) {
    return this.calls.filter((c) => c.command === command);
  }

  async emit(event, payload) {
    await this.page.evaluate(([e, p]) => window.__emit(e, p), [event, payload]);
    await this.settle();
  }

  text(selector) {
    return this.page.locator(selector).textContent();
  }

  async isHidden(selector) {
    return this.page.locator(selector).evaluate((e) => e.classList.contains('hidden'));
  }

  async classOf(selector) {
    return this.page.locator(selector).getAttribute('class');
  }

  async click(selector) {
    await this.page.locator(selector).click();
    await this.settle();
  }

  // The id of the element that has keyboard focus ('' for one without an id, null for none).
  focused() {
    return this.page.evaluate(() => (document.activeElement === document.body ? null : document.activeElement?.id ?? null));
  }

  // One look at the page, not one per part: this runs after nearly every step.
  message() {
    return this.page.evaluate(() => {
      if (document.getElementById('message-overlay').classList.contains('hidden')) return null;
      const buttons = [...document.querySelectorAll('#message-buttons button:not(.hidden)')].map((b) => b.textContent);
      return { text: document.getElementById('message-text').textContent, buttons };
    });
  }

  async screenshot(name) {
    fs.mkdirSync(ARTIFACTS, { recursive: true });
    // Motion is reduced: no transition is left to finish first.
    await this.page.screenshot({ path: path.join(ARTIFACTS, `${name}.png`) });
  }

  // The "serious" and "critical" findings of axe-core on what is on screen,
  // one line each: rule, then the elements it found.
  async accessibilityFaults() {
    if (!(await this.page.evaluate(() => 'axe' in window))) await this.page.evaluate(AXE_SOURCE);
    return this.page.evaluate(async () => {
      const { violations } = await window.axe.run(document, { resultTypes: ['violations'], preload: false });
      return violations.filter((v) => v.impact === 'serious' || v.impact === 'critical')
        .map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
    });
  }

  // Every test ends here: no uncaught page error, no refused request, no CSP breach.
  async assertClean({ allowInertHandlerReports = false } = {}) {
    let csp = await this.page.evaluate(() => window.__cspViolations).catch(() => []);
    // Chromium reports (and blocks) inline handlers met while parsing news
    // content into the inert document; nothing of them runs.
    if (allowInertHandlerReports) csp = csp.filter((v) => v !== 'script-src-attr inline');
    assert.deepEqual(this.errors.map(String), [], 'uncaught page errors');
    assert.deepEqual(this.external, [], 'requests outside the page files');
    assert.deepEqual(csp, [], 'Content-Security-Policy violations');
  }
}

async function openHarness() {
  return new PageHarness().open();
}

module.exports = { openHarness, reject, unreadable, NEVER, deferred, FALLBACK_STATUS, ORIGIN, FOLDER, NO_FOLDER };
