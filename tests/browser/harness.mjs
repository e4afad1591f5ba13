// Shared set-up of the browser tests: the built page (ui/dist) served on 127.0.0.1, one browser,
// and pages opened with the fake shell bridge installed. The browser is headless Chromium, or
// with OSTREL_BROWSER=webkit the window's own engine (WebKitGTK's MiniBrowser, see webkit.mjs),
// behind the same playwright-core interface.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { after, before } from 'node:test';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { installFakeBridge } from './fakeBridge.mjs';
import { launchWebKit } from './webkit.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const dist = path.resolve(here, '../../ui/dist');

export const FIXTURES = path.join(here, 'fixtures');
/** A JSON fixture; the parts are joined below fixtures/. */
export const fixture = (...parts) => JSON.parse(fs.readFileSync(path.join(FIXTURES, ...parts), 'utf8'));
export const METADATA = fixture('metadata.json');
export const DOMAINS = fixture('filter_domain.json');
export const SHOTS = process.env.OSTREL_SHOTS_DIR || '';
export const NBSP = '\u00a0';
/** 'chromium' or 'webkit': the engine the tests of this process run in. */
export const ENGINE = process.env.OSTREL_BROWSER === 'webkit' ? 'webkit' : 'chromium';

// An init script (`extraInit: [answerReports, answers]`), run in the page after the shared fake
// bridge: answers every report named in `answers` with its value, and the rest as before.
export function answerReports(answers) {
  const host = window.__OSTREL_IPC__;
  const next = host.request.bind(host);
  host.request = (text) => {
    const msg = JSON.parse(text);
    if (!(msg.cmd in answers)) return next(text);
    window.__fake.calls.push(msg);
    return Promise.resolve(JSON.stringify({ ok: true, value: answers[msg.cmd] }));
  };
}

for (const k of ['http_proxy', 'https_proxy', 'HTTP_PROXY', 'HTTPS_PROXY', 'all_proxy', 'ALL_PROXY', 'no_proxy', 'NO_PROXY']) {
  delete process.env[k];
}

// The policy the shell is expected to serve with the page: the page needs no inline
// script and no eval; inline styles are used (static splash, components, chart tooltips).
const CSP = "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:";
const TYPES = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.css': 'text/css' };

/**
 * A handler of the page server for engines without init scripts: index.html asked for with
 * `?init=TOKEN` gets a script tag before the app's own script that loads /__init/TOKEN.js, the
 * text `register` was given. The shell injects its bridge at document start; this runs as early.
 */
export function initScripts() {
  const texts = new Map();
  let next = 1;
  return {
    register(text) {
      const token = String(next++);
      texts.set(token, text);
      return token;
    },
    /** The body to serve for `url` instead of `file`'s, or null. */
    serve(url, file) {
      const m = /^\/__init\/(\d+)\.js$/.exec(url.pathname);
      if (m) return texts.has(m[1]) ? { type: TYPES['.js'], body: texts.get(m[1]) } : null;
      const token = url.searchParams.get('init');
      if (!token || path.extname(file) !== '.html') return null;
      const html = fs.readFileSync(file, 'utf8').replace('<script', `<script src="/__init/${token}.js"></script><script`);
      return { type: TYPES['.html'], body: html };
    },
  };
}

/**
 * Registers the file's before/after hooks: a server for ui/dist on port 0 and one browser.
 * The returned object holds `origin` and `browser` once the before hook has run.
 */
export function useApp() {
  const app = { origin: '', browser: null };
  let server;
  let home;
  const inits = initScripts();
  before(async () => {
    assert.ok(fs.existsSync(path.join(dist, 'index.html')), `build the page first: ${dist} is missing`);
    server = http.createServer((req, res) => {
      const url = new URL(req.url, 'http://127.0.0.1');
      let file = path.join(dist, path.normalize(decodeURIComponent(url.pathname)));
      if (!file.startsWith(dist) || !fs.existsSync(file) || fs.statSync(file).isDirectory()) {
        file = path.join(dist, 'index.html');
      }
      const special = inits.serve(url, file);
      res.writeHead(200, {
        'content-type': special ? special.type : TYPES[path.extname(file)] || 'application/octet-stream',
        'content-security-policy': CSP,
      });
      res.end(special ? special.body : fs.readFileSync(file));
    });
    await new Promise((r) => server.listen(0, '127.0.0.1', r));
    app.origin = `http://127.0.0.1:${server.address().port}`;
    home = fs.mkdtempSync(path.join(os.tmpdir(), 'ostrel-browser-home-'));
    if (ENGINE === 'webkit') {
      app.browser = await launchWebKit({ env: { ...process.env, HOME: home, LANG: 'ru_RU.UTF-8' }, register: inits.register });
      return;
    }
    // launch() gives Chromium a fresh temporary --user-data-dir of its own.
    app.browser = await chromium.launch({
      executablePath: process.env.CHROMIUM_PATH || '/usr/bin/chromium',
      headless: true,
      env: { ...process.env, HOME: home, LANG: 'ru_RU.UTF-8' },
      args: [
        '--no-sandbox',
        '--disable-gpu',
        '--disable-background-networking',
        '--disable-component-update',
        '--disable-sync',
        '--no-first-run',
        '--lang=ru-RU',
      ],
    });
  });
  after(async () => {
    await app.browser?.close();
    await new Promise((r) => server?.close(r));
    if (home) fs.rmSync(home, { recursive: true, force: true });
  });
  return app;
}

/**
 * Opens index.html in a new context with the fake bridge answering from `script`.
 * - context: further options of the browser context (locale ru-RU and a 1440×900 window are given);
 * - prepare(page): runs before the bridge is installed (clock, routes);
 * - extraInit: [fn, arg] run in the page right after the bridge (fn wraps the bridge it finds);
 * - waitUntil: passed to goto; ready: a selector waited for after it.
 * Returns the page, its context, what it reported from the start — `logs` (console messages and
 * page errors as {type, text}), `errors` (texts of page errors and error messages), `uncaught`
 * (texts of page errors only) — and readers of the calls the bridge saw.
 */
export async function openApp(app, { context: contextOptions = {}, script = {}, prepare, extraInit, waitUntil = 'load', ready } = {}) {
  const context = await app.browser.newContext({ locale: 'ru-RU', viewport: { width: 1440, height: 900 }, ...contextOptions });
  const page = await context.newPage();
  const logs = [];
  const errors = [];
  const uncaught = [];
  page.on('console', (m) => {
    logs.push({ type: m.type(), text: m.text() });
    if (m.type() === 'error') errors.push(m.text());
  });
  page.on('pageerror', (e) => {
    logs.push({ type: 'pageerror', text: String(e) });
    errors.push(String(e));
    uncaught.push(String(e));
  });
  if (prepare) await prepare(page);
  const setup = { metadata: METADATA, domains: DOMAINS, script };
  if (extraInit) {
    const [fn, arg] = extraInit;
    await page.addInitScript({ content: `(${installFakeBridge})(${JSON.stringify(setup)});(${fn})(${JSON.stringify(arg)});` });
  } else {
    await page.addInitScript(installFakeBridge, setup);
  }
  await page.goto(`${app.origin}/index.html`, { waitUntil });
  if (ready) await page.locator(ready).waitFor();
  const calls = () => page.evaluate(() => window.__fake.calls);
  const callsOf = async (cmd) => (await calls()).filter((c) => c.cmd === cmd);
  const argsOf = async (cmd) => (await callsOf(cmd)).map((c) => c.args);
  return { page, context, logs, errors, uncaught, calls, callsOf, argsOf };
}

/** Saves a screenshot under OSTREL_SHOTS_DIR when that is set. */
export async function screenshot(page, name, options = {}) {
  if (!SHOTS) return;
  fs.mkdirSync(SHOTS, { recursive: true });
  await page.screenshot({ path: path.join(SHOTS, `${name}.png`), ...options });
}

/**
 * Every cell of a table that draws only what is in view: scrolls its box across the whole
 * extent and gathers the cells by their row and column numbers, then scrolls back.
 * Returns the texts { heads, rows } and class names { headClasses, rowClasses };
 * fails when a cell was never drawn.
 */
export async function readTable(table) {
  const grid = await table.evaluate(async (t) => {
    const wrap = t.closest('.table-wrap');
    const frames = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    const nRows = Number(t.getAttribute('aria-rowcount'));
    const nCols = Number(t.getAttribute('aria-colcount'));
    const cells = Array.from({ length: nRows }, () => new Array(nCols).fill(null));
    const collect = () => {
      for (const tr of t.rows) {
        const r = Number(tr.getAttribute('aria-rowindex')) - 1;
        for (const c of tr.cells) cells[r][Number(c.getAttribute('aria-colindex')) - 1] = [c.textContent, c.className];
      }
    };
    const stepY = Math.max(1, Math.floor(wrap.clientHeight / 2));
    const stepX = Math.max(1, Math.floor(wrap.clientWidth / 2));
    for (let y = 0; ; y += stepY) {
      wrap.scrollTop = y;
      for (let x = 0; ; x += stepX) {
        wrap.scrollLeft = x;
        await frames();
        collect();
        if (x >= wrap.scrollWidth - wrap.clientWidth) break;
      }
      if (y >= wrap.scrollHeight - wrap.clientHeight) break;
    }
    wrap.scrollTop = 0;
    wrap.scrollLeft = 0;
    await frames();
    return cells;
  });
  grid.forEach((row, r) => row.forEach((c, i) => assert.notEqual(c, null, `cell ${r + 1}:${i + 1} was never drawn`)));
  const texts = grid.map((row) => row.map((c) => c[0]));
  const classes = grid.map((row) => row.map((c) => c[1]));
  return { heads: texts[0], rows: texts.slice(1), headClasses: classes[0], rowClasses: classes.slice(1) };
}

/**
 * Scrolls the report area to its end, half a screen at a time with two frames each, so that every
 * chart comes into view (a chart out of sight is made only then), and back to the top.
 */
export async function scrollThrough(page) {
  await page.evaluate(async () => {
    const main = document.querySelector('.app-main');
    const frames = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    for (let last = -1; main.scrollTop !== last; ) {
      last = main.scrollTop;
      main.scrollTop += Math.max(1, Math.floor(main.clientHeight / 2));
      await frames();
    }
    main.scrollTop = 0;
    await frames();
  });
}

/** Resolves after `n` frames of the page. */
export async function frames(page, n) {
  await page.evaluate((count) => new Promise((r) => {
    let left = count;
    const step = () => (--left <= 0 ? r() : requestAnimationFrame(step));
    requestAnimationFrame(step);
  }), n);
}

/**
 * Resolves once what the page has been given so far is on screen: React has no update left to
 * render or commit, and a frame has been drawn since. An answer the bridge handed over before
 * the call has been through the page's promise handlers by then (they run in the microtasks of
 * the task that answered), so whatever it would change has been committed.
 * (React keeps the root's scheduled work on the fiber root behind the container element.)
 */
export async function drawn(page) {
  await page.waitForFunction(() => {
    const host = document.getElementById('root');
    const key = host && Object.keys(host).find((k) => k.startsWith('__reactContainer$'));
    const root = key ? host[key].stateNode : null;
    return root !== null && root.pendingLanes === 0 && root.callbackNode === null;
  });
  await frames(page, 1);
}

/** Polls `check` (a function of the test process) until it holds; fails naming `what` after 10 s. */
export async function until(check, what) {
  const deadline = Date.now() + 10_000;
  while (!(await check())) {
    if (Date.now() > deadline) throw new Error(`gave up waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}
