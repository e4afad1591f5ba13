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
//   --dist with several builds of the page (e.g. /work/main/ui/dist,ui/dist) runs them
//   interleaved, one run of each in turn; every run opens a fresh browser.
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
import { epoch, installBridge, startEngine, startPageServer } from './pageServer.mjs';
import { launchWebKit } from '../webkit.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '../../..');

function options(argv) {
  const o = { mode: argv[0], dist: path.join(root, 'ui/dist'), runs: '5', days: '366', limit: '300' };
  o.server = path.join(root, 'build/tools/invoke_server/ostrel_invoke_server');
  for (let i = 1; i < argv.length; i += 2) o[argv[i].replace(/^--/, '')] = argv[i + 1];
  if (!o.db || !['sk', 'payments'].includes(o.mode)) {
    console.error('usage: node bench/webkit.mjs sk|payments --db DB [--runs N] [--days N] [--dist DIR[,DIR…]] [--server EXE]');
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
  const browser = await launchWebKit({ env: { ...process.env, HOME: home, LANG: 'ru_RU.UTF-8' }, register: inits.register });
  console.log(`WebKitGTK ${o.mode}  db ${path.basename(o.db)}  runs ${o.runs}  load ${os.loadavg().map((l) => l.toFixed(1)).join(' ')}`);
  const results = dists.map(() => []);
  try {
    for (let run = 0; run < Number(o.runs); run++) {
      for (let i = 0; i < dists.length; i++) {
        const r = o.mode === 'sk' ? await runSk(browser, webs[i], inits, limit) : await runPayments(browser, webs[i], inits, limit, Number(o.days));
        results[i].push(r);
        const text = Object.entries(r).map(([k, v]) => `${k} ${k === 'bytes' || k === 'daysAfter' ? v : ms(v)}`);
        console.log(`run ${run + 1} ${dists[i]}: ${text.join(', ')}`);
      }
    }
    for (let i = 0; i < dists.length; i++) {
      const keys = Object.keys(results[i][0]).filter((k) => k !== 'bytes' && k !== 'daysAfter');
      console.log(`median ${dists[i]}: ${keys.map((k) => `${k} ${ms(median(results[i].map((r) => r[k])))}`).join(', ')}`);
    }
    console.log(`load at the end ${os.loadavg().map((l) => l.toFixed(1)).join(' ')}`);
  } finally {
    await browser.close();
    webs.forEach((w) => w.server.close());
    engine.child.kill();
    fs.rmSync(home, { recursive: true, force: true });
  }
}

await main();
process.exit(0);
