// Benchmark of the page in the window's own engine, WebKitGTK (MiniBrowser through WebKitWebDriver
// on a display of its own, see ../webkit.mjs), with real engine answers (not a test; `npm test`
// does not run it). The page is served on 127.0.0.1 with a bridge that forwards every command to
// ostrel_invoke_server, which answers from a demo database as the desktop core does.
//
//   node bench/webkit.mjs sk --db DB [--runs 5] [--dist DIR[,DIR…]] [--server EXE]
//     SK1/2/3: the time from the sk12_quarters answer leaving the server to the first frame with
//     the SK1/SK2 tables drawn, then a click on "Скрыть нулевые" (showing zeros) and a second one
//     (hiding them again) from the input event to the first frame with the table redrawn, then
//     the "СК3" sub-tab from the sk3_tab2 answer to its tables drawn.
//   node bench/webkit.mjs payments --db DB [--days 366] [--runs 5] [--dist DIR[,DIR…]] [--server EXE]
//     Sales Adv "Поступления ДС и ДЗ" with that many days: once every answer is drawn, a click on
//     "Total", and then the click back: from the input event to the first frame that shows the
//     sub-tab again, and to the first frame with all its tables drawn.
//   node bench/webkit.mjs total --db DB [--runs 5] [--dist DIR[,DIR…]] [--server EXE]
//     The yearly total pages: Sales Adv "Total" once drawn, a click on the price type NET, a scroll
//     down to the last chart, then a click on the sub-tab "СК1 и СК2" and back on "Total"
//     (answered by the request cache); the same on Sales Mega "Продажи RADO". For each step: the
//     main-thread CPU time of the web process and the longest frame from its start until the page
//     is quiet again (no frame over 50 ms for 1 s, at least 1.5 s after the start, so chart
//     animations count), and the time to the first frame with the charts in view drawn for it
//     (for NET, from its answer leaving the server).
//   --dist with several builds of the page (e.g. /work/main/ui/dist,ui/dist) runs them
//   interleaved, one run of each in turn; every run opens a fresh browser.
//   --drawing composited,cpu runs each build in two browsers, interleaved: one as WebKit draws by
//   default, one drawing without compositing (hardware acceleration policy "never", as the window
//   does where GL is rendered in software).
//   --limit S (default 300): a step that takes longer is given up.
//
// Run from tests/browser after `npm ci` and a build (ui/dist, build/tools/invoke_server), e.g.
//   node bench/webkit.mjs sk --db /work/data/demo_1m.duckdb --dist /work/main/ui/dist,../../ui/dist
// Times are wall-clock on a machine that may be busy: compare builds within one interleaved run,
// and report medians with the load printed on the first line.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { initScripts } from '../harness.mjs';
import { descendants, epoch, installBridge, startEngine, startPageServer } from './pageServer.mjs';
import { launchWebKit } from '../webkit.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '../../..');

function options(argv) {
  const o = { mode: argv[0], dist: path.join(root, 'ui/dist'), runs: '5', days: '366', limit: '300' };
  o.server = path.join(root, 'build/tools/invoke_server/ostrel_invoke_server');
  for (let i = 1; i < argv.length; i += 2) o[argv[i].replace(/^--/, '')] = argv[i + 1];
  if (!o.db || !['sk', 'payments', 'total'].includes(o.mode)) {
    console.error('usage: node bench/webkit.mjs sk|payments|total --db DB [--runs N] [--days N] [--dist DIR[,DIR…]] [--server EXE]');
    process.exit(2);
  }
  return o;
}

for (const k of ['http_proxy', 'https_proxy', 'HTTP_PROXY', 'HTTPS_PROXY', 'all_proxy', 'ALL_PROXY', 'no_proxy', 'NO_PROXY']) {
  delete process.env[k];
}

// In the page: from now on, the epoch time of the first frame at which `cond` holds is kept in
// window.__benchAt[key]. The loop runs on animation frames, so a busy page delays it as it delays
// the drawing. The condition goes in as source text (the page's policy allows no eval).
const watchFrames = (cond) => `(key) => {
  const cond = ${cond};
  window.__benchAt = window.__benchAt || {};
  delete window.__benchAt[key];
  const check = () => {
    if (cond()) window.__benchAt[key] = performance.timeOrigin + performance.now();
    else requestAnimationFrame(check);
  };
  requestAnimationFrame(check);
}`;

// In the page: the epoch time of the next click's input event (its creation, so a wait of the
// event behind a busy page counts) is kept in window.__benchAt[key].
function watchClick(key) {
  window.__benchAt = window.__benchAt || {};
  delete window.__benchAt[key];
  document.addEventListener('click', (e) => (window.__benchAt[key] = performance.timeOrigin + e.timeStamp), { capture: true, once: true });
}

async function watch(page, key, cond) {
  await page.evaluate(watchFrames(String(cond)), key);
}
async function at(page, key, limit) {
  return page.waitForFunction((k) => window.__benchAt && window.__benchAt[k], key, { timeout: limit });
}

async function answerOf(web, from, cmd, limit, match = () => true) {
  const deadline = Date.now() + limit;
  for (;;) {
    const a = web.sent.slice(from).find((s) => s.cmd === cmd && match(s.args));
    if (a) return a;
    if (Date.now() > deadline) throw new Error(`no ${cmd} answer`);
    await new Promise((r) => setTimeout(r, 5));
  }
}

async function openApp(browser, web, inits) {
  const context = await browser.newContext({ viewport: { width: 1440, height: 900 } });
  const page = await context.newPage();
  page.on('pageerror', (e) => console.error('page error:', String(e)));
  await page.addInitScript(installBridge);
  await page.goto(`${web.origin}/index.html`);
  await page.locator('.app').waitFor();
  return { context, page };
}

const SK12_DRAWN = () =>
  document.querySelectorAll('[data-page="sk123/sk12"] .card table.data-table').length >= 2 && document.querySelectorAll('.app-main .data-loading').length === 0;
const SK3_DRAWN = () =>
  document.querySelectorAll('[data-page="sk123/sk3"] .card table.data-table').length >= 1 && document.querySelectorAll('.app-main .data-loading').length === 0;

async function runSk(browser, web, inits, limit) {
  const { context, page } = await openApp(browser, web, inits);
  try {
    const r = {};
    let from = web.sent.length;
    await watch(page, 'sk12', SK12_DRAWN);
    await page.locator('nav button', { hasText: 'SK1/2/3' }).click();
    const sk12 = await answerOf(web, from, 'sk12_quarters', limit);
    r.sk12Drawn = (await at(page, 'sk12', limit)) - sk12.at;

    // The first group table's switch: zeros shown, then hidden again.
    const card = page.locator('[data-page="sk123/sk12"] .card').first();
    const box = card.getByLabel('Скрыть нулевые');
    for (const [key, label] of [
      ['show', 'zerosShown'],
      ['hide', 'zerosHidden'],
    ]) {
      const before = await card.locator('table.data-table').first().evaluate((t) => `${t.getAttribute('aria-rowcount')}|${t.tBodies[0].textContent}`);
      await page.evaluate(watchClick, `${key}Click`);
      await watch(page, key, `() => { const t = document.querySelector('[data-page="sk123/sk12"] .card table.data-table'); return !!t && \`\${t.getAttribute('aria-rowcount')}|\${t.tBodies[0].textContent}\` !== ${JSON.stringify(before)}; }`);
      await box.click();
      const clicked = await at(page, `${key}Click`, limit);
      r[label] = (await at(page, key, limit)) - clicked;
    }

    from = web.sent.length;
    await watch(page, 'sk3', SK3_DRAWN);
    await page.locator('.tab-btn', { hasText: 'СК3' }).click();
    const sk3 = await answerOf(web, from, 'sk3_tab2', limit);
    r.sk3Drawn = (await at(page, 'sk3', limit)) - sk3.at;
    r.bytes = sk12.bytes;
    return r;
  } finally {
    await context.close();
  }
}

const SETTLED = () => document.querySelectorAll('.app-main .data-loading').length === 0;

async function runPayments(browser, web, inits, limit, days) {
  const { context, page } = await openApp(browser, web, inits);
  try {
    const r = {};
    await page.locator('nav button', { hasText: 'Sales Adv' }).click();
    await page.locator('.tab-btn', { hasText: 'Поступления ДС и ДЗ' }).click();
    await page.waitForFunction(SETTLED, null, { timeout: limit });
    // The tables of the new answer: the earlier ones stay in view while it is computed, and its
    // date columns are more.
    const before = await page.evaluate(() => [...document.querySelectorAll('.app-main table.data-table')].map((t) => t.getAttribute('aria-colcount')));
    const from = web.sent.length;
    await watch(
      page,
      'drawn',
      `() => (${SETTLED})() && [...document.querySelectorAll('.app-main table.data-table')].some((t) => t.hasAttribute('aria-colcount') && !${JSON.stringify(before)}.includes(t.getAttribute('aria-colcount')))`,
    );
    await page.locator('.page input[type=number]').first().fill(String(days));
    const answer = await answerOf(web, from, 'sales_adv_payments', limit, (a) => a.days === days);
    r.drawn = (await at(page, 'drawn', limit)) - answer.at;
    await page.waitForFunction(SETTLED, null, { timeout: limit });

    await page.locator('.tab-btn', { hasText: 'Total' }).click();
    await page.waitForFunction(() => [...document.querySelectorAll('.page h2')].some((h) => h.offsetParent && h.textContent.startsWith('Продажи')), null, { timeout: limit });
    await page.waitForFunction(SETTLED, null, { timeout: limit });

    const shown = () => [...document.querySelectorAll('.page h2')].some((h) => h.offsetParent && h.textContent === 'Поступления ДС и ДЗ');
    await page.evaluate(watchClick, 'backClick');
    await watch(page, 'shown', shown);
    await watch(page, 'back', `() => (${shown})() && (${SETTLED})() && document.querySelectorAll('.app-main table.data-table').length > 0`);
    await page.locator('.tab-btn', { hasText: 'Поступления ДС и ДЗ' }).click();
    const clicked = await at(page, 'backClick', limit);
    r.backShown = (await at(page, 'shown', limit)) - clicked;
    r.backDrawn = (await at(page, 'back', limit)) - clicked;
    r.daysAfter = Number(await page.locator('.page input[type=number]').first().inputValue());
    r.bytes = answer.bytes;
    return r;
  } finally {
    await context.close();
  }
}

// Main-thread CPU time (ms) of the browser's web processes, all summed (one holds the page).
function webMainCpu() {
  let ns = 0;
  for (const p of descendants(process.pid)) {
    try {
      if (fs.readFileSync(`/proc/${p}/comm`, 'utf8').trim() !== 'WebKitWebProces') continue;
      ns += Number(fs.readFileSync(`/proc/${p}/task/${p}/schedstat`, 'utf8').split(' ')[0]);
    } catch {
      // the process ended meanwhile
    }
  }
  return ns / 1e6;
}

// In the page: from now on, the longest gap between two animation frames and the end of the last
// gap over 50 ms, in window.__benchFrames.
function watchGaps() {
  const now = performance.now();
  const s = { start: now, last: now, longest: 0, lastLong: now };
  window.__benchFrames = s;
  const tick = () => {
    const t = performance.now();
    s.longest = Math.max(s.longest, t - s.last);
    if (t - s.last > 50) s.lastLong = t;
    s.last = t;
    if (!s.done) requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
}

// In the page: the charts in view (their canvases) and, for a step, those there before it.
function markOld() {
  window.__benchOld = new Set(document.querySelectorAll('.app-main canvas'));
}
function chartsInView() {
  return [...document.querySelectorAll('.app-main canvas')].filter((c) => {
    const r = c.getBoundingClientRect();
    return r.bottom > 0 && r.top < innerHeight && r.height > 0;
  }).length;
}
// Every chart in view drawn for the step (`charts` of them, none from before it), no section
// waiting.
const chartsDrawn = (charts) => `() => {
  const inView = (${chartsInView})();
  const fresh = [...document.querySelectorAll('.app-main canvas')].filter((c) => !window.__benchOld.has(c)).length;
  return inView >= ${charts} && fresh >= ${charts} && !document.querySelector('.app-main .data-loading');
}`;
// Quiet: no frame over 50 ms for 1 s, and 1.5 s since the step began at least.
const QUIET = () => {
  const s = window.__benchFrames;
  const t = performance.now();
  if (t - s.start < 1500 || t - s.lastLong < 1000) return null;
  s.done = true;
  return { longest: s.longest };
};
// In the page: scrolls the report area to its end, half a screen a frame, and notes the time.
async function scrollToEnd() {
  const main = document.querySelector('.app-main');
  window.__benchAt = window.__benchAt || {};
  window.__benchAt.scroll = performance.timeOrigin + performance.now();
  for (let last = -1; main.scrollTop !== last; ) {
    last = main.scrollTop;
    main.scrollTop += Math.floor(main.clientHeight / 2);
    await new Promise((r) => requestAnimationFrame(r));
  }
}

// Every chart of the page made.
const allMade = (charts) => `() => document.querySelectorAll('.app-main canvas').length >= ${charts}`;

/**
 * Runs `step` (a click, or a scroll that notes its start as 'scroll') and measures until the
 * page is quiet again; `drawn` (a condition's source) is timed from the step's start, or from
 * the answer `answered()` gives when there is one to wait for.
 */
async function measure(page, step, start, drawnCond, limit, answered = null) {
  await page.evaluate(markOld);
  if (start === 'click') await page.evaluate(watchClick, 'click');
  await watch(page, 'drawn', drawnCond);
  await page.evaluate(watchGaps);
  const cpu0 = webMainCpu();
  await step();
  const began = answered ? (await answered()).at : await at(page, start, limit);
  const drawn = (await at(page, 'drawn', limit)) - began;
  const { longest } = await page.waitForFunction(QUIET, null, { timeout: limit });
  return { cpu: webMainCpu() - cpu0, longest, drawn };
}

async function runTotal(browser, web, inits, limit) {
  const { context, page } = await openApp(browser, web, inits);
  try {
    const r = {};
    const quiet = async () => {
      await page.evaluate(watchGaps);
      await page.waitForFunction(QUIET, null, { timeout: limit });
    };
    const note = (name, m) => Object.entries(m).forEach(([k, v]) => (r[`${name}${k[0].toUpperCase()}${k.slice(1)}`] = v));
    for (const [tab, prefix, home, other, cmd] of [
      ['Sales Adv', 'adv', 'Total', 'СК1 и СК2', 'sales_adv_total'],
      ['Sales Mega', 'mega', 'Продажи RADO', 'tab_3', 'sales_mega_total'],
    ]) {
      await page.locator('nav button', { hasText: tab }).click();
      await page.waitForFunction(() => document.querySelector('.app-main canvas') && !document.querySelector('.app-main .data-loading'), null, { timeout: limit });
      await quiet();
      const inView = await page.evaluate(chartsInView);
      const click = (locator) => () => locator.click();
      const from = web.sent.length;
      const answered = () => answerOf(web, from, cmd, limit, (a) => a.priceType === 'NET');
      note(`${prefix}Net`, await measure(page, click(page.locator('.chip', { hasText: /^NET$/ })), 'click', chartsDrawn(inView), limit, answered));
      // Down to the last chart: those not made yet are made as they come into view.
      note(`${prefix}Scroll`, await measure(page, () => page.evaluate(scrollToEnd), 'scroll', allMade(4), limit));
      await page.evaluate(() => (document.querySelector('.app-main').scrollTop = 0));
      await page.locator('.tab-btn', { hasText: other }).click();
      await page.waitForFunction(() => !document.querySelector('.app-main canvas'), null, { timeout: limit });
      await quiet();
      note(`${prefix}Back`, await measure(page, click(page.locator('.tab-btn', { hasText: home })), 'click', chartsDrawn(inView), limit));
    }
    return r;
  } finally {
    await context.close();
  }
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const ms = (v) => `${Math.round(v)} ms`;

async function main() {
  const o = options(process.argv.slice(2));
  const limit = Number(o.limit) * 1000;
  const engine = await startEngine(o.server, o.db);
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'ostrel-bench-home-'));
  const inits = initScripts();
  const dists = o.dist.split(',').map((d) => path.resolve(d));
  const webs = [];
  for (const d of dists) webs.push(await startPageServer(d, engine.port, inits));
  const drawings = (o.drawing || 'default').split(',');
  const browsers = [];
  for (const drawing of drawings) {
    const env = { ...process.env, HOME: home, LANG: 'ru_RU.UTF-8' };
    if (drawing === 'cpu') env.WEBKIT_DISABLE_COMPOSITING_MODE = '1';
    browsers.push(await launchWebKit({ env, register: inits.register }));
  }
  const variants = dists.flatMap((dist, i) => browsers.map((browser, b) => ({ web: webs[i], browser, label: drawings.length > 1 ? `${dist} (${drawings[b]})` : dist })));
  console.log(`WebKitGTK ${o.mode}  db ${path.basename(o.db)}  runs ${o.runs}  load ${os.loadavg().map((l) => l.toFixed(1)).join(' ')}`);
  const results = variants.map(() => []);
  try {
    for (let run = 0; run < Number(o.runs); run++) {
      for (let i = 0; i < variants.length; i++) {
        const { web, browser, label } = variants[i];
        const r =
          o.mode === 'sk'
            ? await runSk(browser, web, inits, limit)
            : o.mode === 'total'
              ? await runTotal(browser, web, inits, limit)
              : await runPayments(browser, web, inits, limit, Number(o.days));
        results[i].push(r);
        const text = Object.entries(r).map(([k, v]) => `${k} ${k === 'bytes' || k === 'daysAfter' ? v : ms(v)}`);
        console.log(`run ${run + 1} ${label}: ${text.join(', ')}`);
      }
    }
    for (let i = 0; i < variants.length; i++) {
      const keys = Object.keys(results[i][0]).filter((k) => k !== 'bytes' && k !== 'daysAfter');
      console.log(`median ${variants[i].label}: ${keys.map((k) => `${k} ${ms(median(results[i].map((r) => r[k])))}`).join(', ')}`);
    }
    console.log(`load at the end ${os.loadavg().map((l) => l.toFixed(1)).join(' ')}`);
  } finally {
    for (const browser of browsers) await browser.close();
    webs.forEach((w) => w.server.close());
    engine.child.kill();
    fs.rmSync(home, { recursive: true, force: true });
  }
}

await main();
process.exit(0);
