// The window's own engine for the browser tests: WebKitGTK's MiniBrowser driven through
// WebKitWebDriver on a private Xvfb display, behind the small part of playwright-core's
// Browser / BrowserContext / Page / Locator interface that the tests use, so one test file runs
// in both engines.
//
// What differs from playwright-core and how it is made up for:
// - No init scripts in WebDriver classic: the page server serves index.html with a script tag,
//   placed before the app's own script, that loads the page's init scripts (see `initScripts`).
// - No console or page-error events: an init script of our own keeps them in the page, and every
//   call here collects them and hands them to the `page.on` listeners.
// - A context is one WebDriver session (one MiniBrowser process), so contexts share nothing.
// Every wait polls for a state; the time limits only bound how long a failing test hangs.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { Builder, Capabilities, Key } from 'selenium-webdriver';
import { Origin } from 'selenium-webdriver/lib/input.js';

export const MINIBROWSER = process.env.OSTREL_MINIBROWSER || '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';
const DRIVER = process.env.OSTREL_WEBKIT_DRIVER || 'WebKitWebDriver';
const TIMEOUT = 60_000;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.on('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

// Every process started here leads a process group of its own, so it is ended with all it started
// (MiniBrowser and its web processes under WebKitWebDriver), also when the test process exits early.
const groups = new Set();
function killGroup(child) {
  if (!groups.delete(child)) return;
  try {
    process.kill(-child.pid, 'SIGKILL');
  } catch {
    // already gone
  }
}
process.on('exit', () => [...groups].forEach(killGroup));
for (const sig of ['SIGINT', 'SIGTERM']) {
  process.once(sig, () => {
    [...groups].forEach(killGroup);
    process.exit(130);
  });
}
function startGroup(cmd, args, options) {
  const child = spawn(cmd, args, { ...options, detached: true });
  groups.add(child);
  child.on('exit', () => groups.delete(child));
  return child;
}

// How long a browser may take to start: a new session, MiniBrowser started and answering. It
// normally takes a second or two; the limit only ends the wait for one that never comes.
const START_LIMIT = 60_000;

/** `promise`, or a rejection saying that `what` did not happen once `ms` have passed. */
function within(promise, ms, what) {
  let timer;
  const limit = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what} within ${ms / 1000} s`)), ms);
  });
  return Promise.race([promise, limit]).finally(() => clearTimeout(timer));
}

// -noreset: Xvfb resets itself when its last client leaves and refuses connections meanwhile, so a
// browser started just after the previous one closed could find no display.
async function startXvfb() {
  const child = startGroup('Xvfb', ['-displayfd', '3', '-noreset', '-screen', '0', '1920x1200x24', '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'inherit', 'pipe'],
  });
  const started = new Promise((resolve, reject) => {
    let text = '';
    child.stdio[3].on('data', (d) => {
      text += d;
      if (text.includes('\n')) resolve(`:${text.trim()}`);
    });
    child.on('exit', (code) => reject(new Error(`Xvfb ended with ${code}`)));
  });
  try {
    return { child, display: await within(started, 30_000, 'Xvfb did not give its display number') };
  } catch (e) {
    killGroup(child);
    throw e;
  }
}

/** A WebKitWebDriver listening on a free port of 127.0.0.1: { child, url }. */
async function startDriver(env) {
  for (let attempt = 1; ; attempt++) {
    const port = await freePort();
    // One session at a time: a test that failed before closing its context leaves one behind.
    const child = startGroup(DRIVER, [`--port=${port}`, '--host=local', '--replace-on-new-session'], {
      env,
      stdio: ['ignore', 'ignore', 'inherit'],
    });
    const url = `http://127.0.0.1:${port}`;
    if (await waitUntilListening(url, child)) return { child, url };
    killGroup(child);
    // Another process may have taken the port meanwhile.
    if (attempt >= 4) throw new Error(`${DRIVER} did not start listening on 127.0.0.1`);
  }
}

/**
 * Starts a display and WebKitWebDriver. `env`: the environment of the driver and so of every
 * MiniBrowser (HOME, LANG); `register(text)`: serves an init script and returns its token, which
 * the page server turns into a script tag when index.html is asked for with `?init=TOKEN`.
 */
export async function launchWebKit({ env = process.env, register, args = [] } = {}) {
  const xvfb = process.env.DISPLAY ? null : await startXvfb();
  const driverEnv = { ...env, DISPLAY: xvfb ? xvfb.display : process.env.DISPLAY };
  let driver;
  try {
    driver = await startDriver(driverEnv);
  } catch (e) {
    if (xvfb) killGroup(xvfb.child);
    throw e;
  }
  // Set once a browser failed to start twice: the tests after it fail at once instead of waiting
  // as long again.
  let broken = null;
  const contexts = new Set();
  return {
    engine: 'webkit',
    async newContext(options = {}) {
      const context = new WebKitContext(this, { register, args, options });
      contexts.add(context);
      context.onClose = () => contexts.delete(context);
      return context;
    },
    /**
     * A WebDriver session with a new MiniBrowser. One that does not start in time (a browser that
     * exits or hangs at its start leaves WebKitWebDriver waiting for ever) is tried once more with
     * a fresh driver.
     */
    async newSession(caps) {
      if (broken) throw new Error(`${broken} (earlier in this file; not tried again)`);
      const failures = [];
      for (let attempt = 1; attempt <= 2; attempt++) {
        const session = new Builder().usingServer(driver.url).withCapabilities(caps).build();
        try {
          const wd = await within(session, START_LIMIT, 'no session');
          await within(wd.manage().setTimeouts({ script: 30 * 60_000, pageLoad: 5 * 60_000, implicit: 0 }), START_LIMIT, 'no answer');
          return wd;
        } catch (e) {
          failures.push(e.message.split('\n')[0]);
          session.catch(() => {});
          killGroup(driver.child);
          if (attempt === 1) driver = await startDriver(driverEnv);
        }
      }
      broken = `the browser did not start: ${MINIBROWSER} through ${DRIVER}, tried twice, the second time with a fresh driver (${failures.join('; ')})`;
      throw new Error(broken);
    },
    async close() {
      await within(Promise.allSettled([...contexts].map((c) => c.close())), 30_000, 'sessions not closed').catch(() => {});
      killGroup(driver.child);
      if (xvfb) killGroup(xvfb.child);
    },
  };
}

async function waitUntilListening(url, child) {
  let ended = false;
  child.once('exit', () => (ended = true));
  for (const deadline = Date.now() + 30_000; Date.now() < deadline && !ended; ) {
    try {
      const res = await fetch(`${url}/status`, { signal: AbortSignal.timeout(5_000) });
      if (res.ok) return true;
    } catch {
      // not listening yet
    }
    await sleep(50);
  }
  return false;
}

class WebKitContext {
  constructor(browser, { register, args, options }) {
    this.browser = browser;
    this.register = register;
    this.args = args;
    this.options = options;
    this.pages = [];
  }

  async newPage() {
    const args = ['--automation', ...this.args];
    if (this.options.timezoneId) args.push(`--time-zone=${this.options.timezoneId}`);
    const caps = new Capabilities({
      browserName: 'MiniBrowser',
      'webkitgtk:browserOptions': { binary: MINIBROWSER, args },
    });
    const page = new WebKitPage(this, await this.browser.newSession(caps));
    this.pages.push(page);
    await page.setViewportSize(this.options.viewport || { width: 1280, height: 720 });
    return page;
  }

  async close() {
    const pages = this.pages.splice(0);
    await Promise.allSettled(pages.map((p) => p.driver.quit()));
    this.onClose?.();
  }
}

// Kept in the page from its first script on: console messages and uncaught errors, until read.
function keepLogs() {
  const logs = [];
  window.__wkLogs = logs;
  const text = (v) => {
    if (typeof v === 'string') return v;
    if (v instanceof Error) return String(v);
    try {
      return typeof v === 'object' && v !== null ? JSON.stringify(v) : String(v);
    } catch {
      return String(v);
    }
  };
  for (const [name, type] of [
    ['log', 'log'],
    ['info', 'info'],
    ['debug', 'debug'],
    ['warn', 'warning'],
    ['error', 'error'],
  ]) {
    const original = console[name].bind(console);
    console[name] = (...args) => {
      logs.push({ type, text: args.map(text).join(' ') });
      original(...args);
    };
  }
  window.addEventListener('error', (e) => logs.push({ type: 'pageerror', text: e.error !== undefined ? text(e.error) : String(e.message) }));
  window.addEventListener('unhandledrejection', (e) => logs.push({ type: 'pageerror', text: text(e.reason) }));
}

// Date.now() and new Date() give one fixed time, as playwright-core's clock.setFixedTime does;
// timers keep running.
function fixDate(ms) {
  const Real = Date;
  class FixedDate extends Real {
    constructor(...args) {
      if (args.length === 0) super(ms);
      else super(...args);
    }
    static now() {
      return ms;
    }
  }
  window.Date = FixedDate;
}

const asScript = (fn, arg) => (typeof fn === 'function' ? `(${fn})(${arg === undefined ? '' : JSON.stringify(arg)});` : fn.content ?? String(fn));

// The selector engine the locators run in the page. Steps of a locator, in order:
// {css, hasText} | {nth} | {label} | {role, name} | {testId} | {hasText} (a filter).
const RESOLVE = `
const norm = (s) => String(s || '').replace(/\\s+/g, ' ').trim().toLowerCase();
const hasText = (e, t) => (t && t.re !== undefined ? new RegExp(t.re, t.flags).test(String(e.textContent).replace(/\s+/g, ' ').trim()) : norm(e.textContent).includes(norm(t)));
const inOrder = (set) => [...set].sort((a, b) => (a === b ? 0 : a.compareDocumentPosition(b) & Node.DOCUMENT_POSITION_FOLLOWING ? -1 : 1));
const visible = (e) => {
  const r = e.getBoundingClientRect();
  return r.width > 0 && r.height > 0 && getComputedStyle(e).visibility !== 'hidden';
};
const ROLES = {
  button: 'button, [role=button], input[type=button], input[type=submit], input[type=reset]',
  checkbox: 'input[type=checkbox], [role=checkbox]',
  link: 'a[href], [role=link]',
  tab: '[role=tab]',
  combobox: 'select, [role=combobox]',
  textbox: 'input:not([type]), input[type=text], input[type=search], textarea, [role=textbox]',
  spinbutton: 'input[type=number], [role=spinbutton]',
  option: 'option, [role=option]',
  dialog: 'dialog, [role=dialog]',
  status: '[role=status]',
};
const nameOf = (e) => e.getAttribute('aria-label') || (e.labels && e.labels.length ? [...e.labels].map((l) => l.textContent).join(' ') : '') || e.textContent || e.value || '';
function resolve(steps) {
  let els = [document];
  for (const st of steps) {
    if (st.css !== undefined || st.label !== undefined || st.role !== undefined || st.testId !== undefined) {
      const out = new Set();
      for (const scope of els) {
        let found;
        if (st.css !== undefined) found = scope.querySelectorAll(st.css);
        else if (st.testId !== undefined) found = scope.querySelectorAll('[data-testid="' + CSS.escape(st.testId) + '"]');
        else if (st.role !== undefined) found = [...scope.querySelectorAll(ROLES[st.role] || '[role=' + st.role + ']')].filter((e) => visible(e) && (st.name === undefined || norm(nameOf(e)).includes(norm(st.name))));
        else {
          found = [];
          for (const l of scope.querySelectorAll('label')) if (hasText(l, st.label) && l.control) found.push(l.control);
          for (const e of scope.querySelectorAll('[aria-label]')) if (norm(e.getAttribute('aria-label')).includes(norm(st.label))) found.push(e);
        }
        for (const e of found) out.add(e);
      }
      els = inOrder(out);
    }
    if (st.hasText !== undefined) els = els.filter((e) => hasText(e, st.hasText));
    if (st.nth !== undefined) {
      const e = st.nth < 0 ? els[els.length + st.nth] : els[st.nth];
      els = e ? [e] : [];
    }
  }
  return els;
}
`;

class WebKitPage {
  constructor(context, driver) {
    this.context = context;
    this.driver = driver;
    this.inits = [asScript(keepLogs)];
    this.listeners = { console: [], pageerror: [] };
    this.chrome = null;
    this.mouse = {
      click: async (x, y) => {
        await this.driver.actions({ async: true }).move({ x: Math.round(x), y: Math.round(y), origin: Origin.VIEWPORT }).click().perform();
        await this.drain();
      },
    };
    this.keyboard = {
      type: async (text) => {
        await this.driver.actions({ async: true }).sendKeys(text).perform();
        await this.drain();
      },
    };
    this.clock = {
      setFixedTime: async (time) => {
        this.inits.push(asScript(fixDate, new Date(time).getTime()));
      },
    };
  }

  on(event, fn) {
    (this.listeners[event] ||= []).push(fn);
  }

  /** Hands the page's kept console messages and errors to the listeners. */
  deliver(logs) {
    for (const l of logs || []) {
      if (l.type === 'pageerror') for (const fn of this.listeners.pageerror) fn(new PageError(l.text));
      else for (const fn of this.listeners.console) fn({ type: () => l.type, text: () => l.text });
    }
  }

  async drain() {
    try {
      this.deliver(await this.driver.executeScript('return window.__wkLogs ? window.__wkLogs.splice(0) : []'));
    } catch {
      // a page between documents
    }
  }

  /** Runs `body` (the text of an async function body, with RESOLVE in scope) with `args`; collects the logs too. */
  async run(body, ...args) {
    const script = `${RESOLVE}
      const __args = arguments;
      return (async () => { ${body} })().then(
        (value) => ({ json: value === undefined ? 'null' : JSON.stringify(value), logs: window.__wkLogs ? window.__wkLogs.splice(0) : [] }),
        (e) => ({ error: String(e && e.stack ? e.message + '\\n' + e.stack : e), logs: window.__wkLogs ? window.__wkLogs.splice(0) : [] }));`;
    const res = await this.driver.executeScript(script, ...args);
    this.deliver(res.logs);
    if (res.error !== undefined) throw new Error(`in the page: ${res.error}`);
    // As a JSON text: the driver's own serialisation does not keep the order of object keys.
    return JSON.parse(res.json);
  }

  /** An error to throw; with OSTREL_SHOTS_DIR set, the window at that moment is saved beside the shots. */
  async failure(message) {
    const dir = process.env.OSTREL_SHOTS_DIR;
    if (dir) {
      const file = path.join(dir, `webkit-failure-${Date.now()}.png`);
      await this.screenshot({ path: file }).catch(() => {});
      message += ` (window saved as ${file})`;
    }
    return new Error(message);
  }

  async addInitScript(fn, arg) {
    this.inits.push(asScript(fn, arg));
  }

  async goto(url, { waitUntil = 'load' } = {}) {
    if (waitUntil !== 'load') throw new Error(`goto waitUntil ${waitUntil}: not offered in WebKit`);
    const token = this.context.register(this.inits.map((s) => `try { ${s} } catch (e) { console.error(String(e)); }`).join('\n'));
    const u = new URL(url);
    u.searchParams.set('init', token);
    await this.driver.get(u.href);
    await this.drain();
  }

  async evaluate(fn, arg) {
    return this.run(`return await (${fn})(__args[0]);`, arg === undefined ? null : arg);
  }

  async waitForFunction(fn, arg, { timeout = TIMEOUT } = {}) {
    const deadline = Date.now() + timeout;
    for (;;) {
      // The page polls for a while itself, so a wait costs few round trips.
      const v = await this.run(
        `const f = (${fn}); const until = performance.now() + 2000;
         for (;;) { const v = await f(__args[0]); if (v) return v; if (performance.now() > until) return null;
           await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0))); }`,
        arg === undefined ? null : arg,
      );
      if (v) return v;
      if (Date.now() > deadline) throw new Error(`Timeout ${timeout} ms waiting for ${String(fn).slice(0, 200)}`);
    }
  }

  async waitForTimeout(ms) {
    await sleep(ms);
    await this.drain();
  }

  viewportSize() {
    return this.viewport;
  }

  /** Sizes the window so that its page area, not the window, is `width` × `height`. */
  async setViewportSize({ width, height }) {
    this.viewport = { width, height };
    const w = this.driver.manage().window();
    if (!this.chrome) {
      await w.setRect({ width, height });
      const inner = await this.driver.executeScript('return [innerWidth, innerHeight]');
      const rect = await w.getRect();
      this.chrome = { w: rect.width - inner[0], h: rect.height - inner[1] };
    }
    await w.setRect({ width: width + this.chrome.w, height: height + this.chrome.h });
    await this.waitForFunction(([ww, hh]) => innerWidth === ww && innerHeight === hh, [width, height], { timeout: 10_000 });
  }

  async screenshot({ path: file } = {}) {
    const png = Buffer.from(await this.driver.takeScreenshot(), 'base64');
    if (file) {
      fs.mkdirSync(path.dirname(file), { recursive: true });
      fs.writeFileSync(file, png);
    }
    return png;
  }

  locator(css, { hasText } = {}) {
    return new WebKitLocator(this, [{ css, hasText }]);
  }

  getByLabel(label) {
    return new WebKitLocator(this, [{ label }]);
  }

  getByRole(role, { name } = {}) {
    return new WebKitLocator(this, [{ role, name }]);
  }

  getByTestId(testId) {
    return new WebKitLocator(this, [{ testId }]);
  }

  async close() {
    await this.driver.quit();
  }
}

class PageError extends Error {
  toString() {
    return this.message;
  }
}

const KEYS = { ArrowUp: Key.ARROW_UP, ArrowDown: Key.ARROW_DOWN, ArrowLeft: Key.ARROW_LEFT, ArrowRight: Key.ARROW_RIGHT, Enter: Key.ENTER, Escape: Key.ESCAPE, Tab: Key.TAB, Backspace: Key.BACK_SPACE, Delete: Key.DELETE, Home: Key.HOME, End: Key.END, PageDown: Key.PAGE_DOWN, PageUp: Key.PAGE_UP };

// A RegExp crosses into the page as its source and flags.
const text = (t) => (t instanceof RegExp ? { re: t.source, flags: t.flags } : t);

class WebKitLocator {
  constructor(page, steps) {
    this.page = page;
    this.steps = steps.map((st) => (st.hasText instanceof RegExp ? { ...st, hasText: text(st.hasText) } : st));
  }

  locator(css, { hasText } = {}) {
    return new WebKitLocator(this.page, [...this.steps, { css, hasText }]);
  }
  getByLabel(label) {
    return new WebKitLocator(this.page, [...this.steps, { label }]);
  }
  getByRole(role, { name } = {}) {
    return new WebKitLocator(this.page, [...this.steps, { role, name }]);
  }
  getByTestId(testId) {
    return new WebKitLocator(this.page, [...this.steps, { testId }]);
  }
  filter({ hasText }) {
    return new WebKitLocator(this.page, [...this.steps, { hasText }]);
  }
  nth(nth) {
    return new WebKitLocator(this.page, [...this.steps, { nth }]);
  }
  first() {
    return this.nth(0);
  }
  last() {
    return this.nth(-1);
  }

  toString() {
    return JSON.stringify(this.steps);
  }

  /**
   * Waits until the locator finds exactly one element that meets `state` ('attached', 'visible',
   * 'enabled': visible and not disabled), then runs `body` with `el` and `arg` in the page.
   */
  async one(state, body, arg, timeout = TIMEOUT) {
    const deadline = Date.now() + timeout;
    for (;;) {
      const res = await this.page.run(
        `const [steps, state, arg] = __args; const until = performance.now() + 2000;
         for (;;) {
           const els = resolve(steps);
           if (els.length > 1) return { many: els.length };
           const el = els[0];
           const ok = el && (state === 'attached' || (visible(el) && (state !== 'enabled' || !el.disabled)));
           if (ok) return { done: true, value: await (async (el, arg) => { ${body} })(el, arg) };
           if (performance.now() > until) return { done: false };
           await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
         }`,
        this.steps,
        state,
        arg === undefined ? null : arg,
      );
      if (res.many) throw new Error(`strict mode: ${this} found ${res.many} elements`);
      if (res.done) return res.value;
      if (Date.now() > deadline) throw await this.page.failure(`Timeout ${timeout} ms waiting for ${this} to be ${state}`);
    }
  }

  async waitFor({ state = 'visible', timeout = TIMEOUT } = {}) {
    if (state === 'visible' || state === 'attached') return this.one(state, 'return null;', null, timeout);
    const deadline = Date.now() + timeout;
    for (;;) {
      const gone = await this.page.run(
        `const [steps, state] = __args; const until = performance.now() + 2000;
         for (;;) {
           const els = resolve(steps);
           if (els.length === 0 || (state === 'hidden' && els.every((e) => !visible(e)))) return true;
           if (performance.now() > until) return false;
           await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
         }`,
        this.steps,
        state,
      );
      if (gone) return null;
      if (Date.now() > deadline) throw new Error(`Timeout ${timeout} ms waiting for ${this} to be ${state}`);
    }
  }

  /** The WebDriver element, once it is there in `state`. */
  async element(state, timeout = TIMEOUT) {
    await this.one(state, 'return null;', null, timeout);
    const el = await this.page.driver.executeScript(`${RESOLVE} return resolve(arguments[0])[0];`, this.steps);
    if (!el) throw new Error(`${this} is gone`);
    return el;
  }

  /**
   * A real click as playwright-core makes it: the element scrolled into view and still for two
   * frames, then the pointer pressed at the middle of its box through WebDriver's input actions,
   * once nothing covers it there. A click that still lands on something else fails the test.
   */
  async click({ timeout = TIMEOUT } = {}) {
    const deadline = Date.now() + timeout;
    for (;;) {
      const at = await this.one(
        'enabled',
        `if (el.scrollIntoViewIfNeeded) el.scrollIntoViewIfNeeded(true); else el.scrollIntoView({ block: 'center' });
         const frame = () => new Promise((r) => requestAnimationFrame(r));
         let r = el.getBoundingClientRect();
         for (let still = 0; still < 2; ) {
           await frame();
           const n = el.getBoundingClientRect();
           still = n.x === r.x && n.y === r.y && n.width === r.width && n.height === r.height ? still + 1 : 0;
           r = n;
         }
         const x = Math.round(Math.min(Math.max(r.left + r.width / 2, 0), innerWidth - 1));
         const y = Math.round(Math.min(Math.max(r.top + r.height / 2, 0), innerHeight - 1));
         const hit = document.elementFromPoint(x, y);
         const free = !!hit && (hit === el || el.contains(hit) || (el.labels && [...el.labels].some((l) => l.contains(hit))));
         if (free) {
           window.__wkClick = null;
           // The element found again then: the page may have drawn it anew meanwhile.
           const inside = (x, t) => !!x && (x.contains(t) || (!!x.labels && [...x.labels].some((l) => l.contains(t))));
           document.addEventListener('mousedown', (e) => (window.__wkClick = inside(el, e.target) || inside(resolve(steps)[0], e.target)), { capture: true, once: true });
         }
         return { x, y, free };`,
        null,
        timeout,
      );
      if (at.free) {
        await this.page.mouse.click(at.x, at.y);
        if ((await this.page.run('return window.__wkClick;')) === false) throw await this.page.failure(`the click on ${this} landed on another element`);
        return;
      }
      if (Date.now() > deadline) throw await this.page.failure(`Timeout ${timeout} ms: something covers ${this}`);
      await sleep(20);
    }
  }

  async setChecked(checked) {
    const now = await this.one('visible', 'return el.checked;');
    if (now !== checked) await this.click();
    await this.one('attached', `if (el.checked !== arg) throw new Error('the box did not change'); return null;`, checked);
  }
  check() {
    return this.setChecked(true);
  }
  uncheck() {
    return this.setChecked(false);
  }

  /** Sets an input's value as typing would (React sees the input event), as fill() does. */
  async fill(value) {
    await this.one(
      'enabled',
      `el.focus();
       const proto = el instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
       Object.getOwnPropertyDescriptor(proto, 'value').set.call(el, arg);
       el.dispatchEvent(new Event('input', { bubbles: true }));
       el.dispatchEvent(new Event('change', { bubbles: true }));
       return null;`,
      String(value),
    );
  }

  async selectOption(value) {
    return this.one(
      'enabled',
      `const wanted = Array.isArray(arg) ? arg : [arg];
       const opts = [...el.options].filter((o) => wanted.includes(o.value) || wanted.includes(o.label));
       if (opts.length === 0) throw new Error('no option ' + wanted);
       for (const o of el.options) o.selected = opts.includes(o);
       el.dispatchEvent(new Event('input', { bubbles: true }));
       el.dispatchEvent(new Event('change', { bubbles: true }));
       return opts.map((o) => o.value);`,
      value,
    );
  }

  async press(key) {
    const el = await this.element('enabled');
    await el.sendKeys(KEYS[key] ?? key);
    await this.page.drain();
  }

  textContent() {
    return this.one('attached', 'return el.textContent;');
  }
  innerText() {
    return this.one('attached', 'return el.innerText;');
  }
  inputValue() {
    return this.one('attached', 'return el.value;');
  }
  getAttribute(name) {
    return this.one('attached', 'return el.getAttribute(arg);', name);
  }
  isChecked() {
    return this.one('attached', 'return el.checked;');
  }
  evaluate(fn, arg) {
    return this.one('attached', `return await (${fn})(el, arg);`, arg);
  }
  async boundingBox({ timeout = TIMEOUT } = {}) {
    return this.one('attached', 'const r = el.getBoundingClientRect(); return { x: r.x, y: r.y, width: r.width, height: r.height };', null, timeout);
  }
  scrollIntoViewIfNeeded() {
    return this.one('attached', 'el.scrollIntoViewIfNeeded ? el.scrollIntoViewIfNeeded(true) : el.scrollIntoView({ block: "center" }); return null;');
  }

  evaluateAll(fn, arg) {
    return this.page.run(`return await (${fn})(resolve(__args[0]), __args[1]);`, this.steps, arg === undefined ? null : arg);
  }
  count() {
    return this.page.run('return resolve(__args[0]).length;', this.steps);
  }
  allTextContents() {
    return this.page.run('return resolve(__args[0]).map((e) => e.textContent);', this.steps);
  }
  allInnerTexts() {
    return this.page.run('return resolve(__args[0]).map((e) => e.innerText);', this.steps);
  }
  isVisible() {
    return this.page.run('const e = resolve(__args[0])[0]; return !!e && visible(e);', this.steps);
  }
  async all() {
    const n = await this.count();
    return Array.from({ length: n }, (_, i) => this.nth(i));
  }
}
