// Benchmark of the report tables in headless Chromium with real engine answers (not a test;
// `npm test` does not run it). The page is served on 127.0.0.1 with a bridge that forwards every
// command to ostrel_invoke_server, which answers from a demo database as the desktop core does.
//
//   node bench/tables.mjs payments --db DB [--days 90,180,366] [--dist DIR] [--server EXE] [--limit S]
//     Sales Adv "Поступления ДС и ДЗ": once the sub-tab has settled, types each days value and reports
//     the time from the answer leaving the server to the tables being drawn, then the time a click
//     on another sub-tab takes to show it, the number of cells in the document and the peak memory.
//   node bench/tables.mjs memory --db DB [--dist DIR] [--server EXE] [--limit S]
//     Opens that sub-tab and samples the renderer processes' resident memory until every answer is
//     drawn; reports the peak, then the time a click on another sub-tab takes once the answers are in.
//   --cap-mb MB (default 4000): a page whose renderer grows past it is given up.
//   --profile N: prints the N functions with the most own time while drawing.
//
// Times are wall-clock on a machine that may be busy: run before/after interleaved, repeat, and
// report medians with the load (uptime).
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { descendants, epoch, installBridge, startEngine, startPageServer } from './pageServer.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '../../..');

function options(argv) {
  const o = { mode: argv[0], days: '90,180,366', dist: path.join(root, 'ui/dist'), limit: '120', capMb: '4000' };
  o.server = path.join(root, 'build/tools/invoke_server/ostrel_invoke_server');
  for (let i = 1; i < argv.length; i += 2) {
    const k = argv[i].replace(/^--/, '').replace(/-(\w)/g, (_, c) => c.toUpperCase());
    o[k] = argv[i + 1];
  }
  if (!o.db || !['payments', 'memory'].includes(o.mode)) {
    console.error('usage: node bench/tables.mjs payments|memory --db DB [--days 90,180,366] [--dist DIR] [--server EXE]');
    process.exit(2);
  }
  return o;
}

for (const k of ['http_proxy', 'https_proxy', 'HTTP_PROXY', 'HTTPS_PROXY', 'all_proxy', 'ALL_PROXY', 'no_proxy', 'NO_PROXY']) {
  delete process.env[k];
}

/** Resident memory (MB) of the browser's renderer processes, each. */
function rendererRss(ancestor) {
  const res = [];
  for (const p of descendants(ancestor)) {
    try {
      if (!fs.readFileSync(`/proc/${p}/cmdline`, 'utf8').includes('--type=renderer')) continue;
      const m = /VmRSS:\s+(\d+) kB/.exec(fs.readFileSync(`/proc/${p}/status`, 'utf8'));
      if (m) res.push(Number(m[1]) / 1024);
    } catch {
      // the process ended meanwhile
    }
  }
  return res;
}

async function openPaymentsSubTab(browser, origin) {
  const context = await browser.newContext({ locale: 'ru-RU', viewport: { width: 1440, height: 900 } });
  const page = await context.newPage();
  page.on('pageerror', (e) => console.error('page error:', String(e)));
  await page.addInitScript(installBridge);
  await page.goto(`${origin}/index.html`);
  await page.locator('nav button', { hasText: 'Sales Adv' }).click();
  await page.locator('.tab-btn', { hasText: 'Total' }).waitFor();
  return { context, page };
}

const settled = (page, timeout) =>
  page.waitForFunction(() => document.querySelectorAll('.data-loading').length === 0 && document.querySelector('.page h2'), null, {
    timeout,
    polling: 'raf',
  });

/**
 * A real click on the "СК1 и СК2" sub-tab (a page without requests, so only leaving the tables
 * and the page's own readiness count): the time from the input event's creation (so any wait of
 * the event behind a busy page counts) to the first frame that shows that page.
 */
async function clickSubTab(page, timeout) {
  const box = await page.locator('.tab-btn', { hasText: 'СК1 и СК2' }).boundingBox({ timeout });
  await page.evaluate(() => {
    window.__clickLatency = new Promise((resolve) => {
      document.addEventListener(
        'click',
        (e) => {
          const from = e.timeStamp;
          const check = () => {
            const shown = [...document.querySelectorAll('.page h2')].some((h) => h.textContent === 'СК1 и СК2');
            if (shown) resolve(performance.now() - from);
            else requestAnimationFrame(check);
          };
          requestAnimationFrame(check);
        },
        { capture: true, once: true },
      );
    });
  });
  await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
  return page.evaluate(() => window.__clickLatency);
}

/** The functions with the most own time in a CPU profile (--profile N: the first N). */
function printProfile(profile, n) {
  const self = new Map();
  const dt = profile.timeDeltas;
  const byId = new Map(profile.nodes.map((x) => [x.id, x]));
  profile.samples.forEach((id, i) => {
    const f = byId.get(id).callFrame;
    const k = `${f.functionName || '(anonymous)'} ${f.url.split('/').pop()}:${f.lineNumber}:${f.columnNumber}`;
    self.set(k, (self.get(k) || 0) + (dt[i] || 0));
  });
  for (const [k, us] of [...self].sort((a, b) => b[1] - a[1]).slice(0, n)) console.log(`  ${(us / 1000).toFixed(0)} ms  ${k}`);
}

const fmt = (ms) => (ms === null ? 'timeout' : `${(ms / 1000).toFixed(2)} s`);

async function main() {
  const o = options(process.argv.slice(2));
  const limit = Number(o.limit) * 1000;
  const engine = await startEngine(o.server, o.db);
  process.on('exit', () => engine.child.kill());
  const web = await startPageServer(path.resolve(o.dist), engine.port);
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'ostrel-bench-home-'));
  const browser = await chromium.launch({
    executablePath: process.env.CHROMIUM_PATH || '/usr/bin/chromium',
    headless: true,
    env: { ...process.env, HOME: home, LANG: 'ru_RU.UTF-8' },
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run', '--lang=ru-RU'],
  });
  console.log(`db ${path.basename(o.db)}  dist ${o.dist}  load ${os.loadavg().map((l) => l.toFixed(1)).join(' ')}`);
  try {
    if (o.mode === 'payments') {
      // A page past the memory cap is given up, so the machine stays usable.
      let capped = false;
      let peak = 0;
      const sampler = setInterval(() => {
        const mb = rendererRss(process.pid).reduce((a, b) => Math.max(a, b), 0);
        peak = Math.max(peak, mb);
        if (mb > Number(o.capMb)) capped = true;
      }, 200);
      const orCap = (p) => {
        p.catch(() => {}); // a page closed at the cap also fails the wait it was in
        return Promise.race([
          p,
          new Promise((_, rej) => {
            const t = setInterval(() => capped && (clearInterval(t), rej(new Error(`Timeout: memory cap ${o.capMb} MB`))), 100);
            p.then(() => clearInterval(t), () => clearInterval(t));
          }),
        ]);
      };
      for (const days of o.days.split(',').map(Number)) {
        if (capped) break;
        peak = 0;
        const { context, page } = await openPaymentsSubTab(browser, web.origin);
        await page.locator('.tab-btn', { hasText: 'Поступления ДС и ДЗ' }).click();
        await settled(page, limit);
        const cdp = o.profile ? await context.newCDPSession(page) : null;
        if (cdp) {
          await cdp.send('Profiler.enable');
          await cdp.send('Profiler.start');
        }
        const from = web.sent.length;
        await page.locator('.page input[type=number]').first().fill(String(days));
        let drawn = null;
        let click = null;
        let cells = 0;
        let answer;
        try {
          const deadline = performance.now() + limit;
          while (!(answer = web.sent.slice(from).find((s) => s.cmd === 'sales_adv_payments' && s.args.days === days))) {
            if (performance.now() > deadline) throw new Error('no answer');
            await new Promise((r) => setTimeout(r, 5));
          }
          await orCap(settled(page, limit));
          drawn = epoch() - answer.at;
          if (cdp) printProfile((await cdp.send('Profiler.stop')).profile, Number(o.profile));
          cells = await orCap(page.evaluate(() => document.querySelectorAll('td, th').length));
          click = await orCap(clickSubTab(page, limit));
        } catch (e) {
          if (!String(e).includes('Timeout')) throw e;
          console.log(`days ${days}: ${String(e).split('\n')[0]}`);
        }
        const mb = answer ? (answer.bytes / 1e6).toFixed(1) : '?';
        console.log(
          `days ${days}: answer ${mb} MB; drawn ${fmt(drawn)} after the answer left; click on another sub-tab ${fmt(click)}; ` +
            `sum ${drawn !== null && click !== null ? fmt(drawn + click) : '-'}; cells in the document ${cells}; ` +
            `peak renderer memory ${peak.toFixed(0)} MB`,
        );
        await context.close();
      }
      clearInterval(sampler);
    } else {
      const { context, page } = await openPaymentsSubTab(browser, web.origin);
      let peak = 0;
      let capped = false;
      const sampler = setInterval(() => {
        const total = rendererRss(process.pid).reduce((a, b) => Math.max(a, b), 0);
        peak = Math.max(peak, total);
        if (total > Number(o.capMb)) capped = true;
      }, 100);
      const cdp = o.profile ? await context.newCDPSession(page) : null;
      if (cdp) {
        await cdp.send('Profiler.enable');
        await cdp.send('Profiler.start');
      }
      const t0 = performance.now();
      await page.locator('.tab-btn', { hasText: 'Поступления ДС и ДЗ' }).click();
      let done = null;
      let click = null;
      try {
        const deadline = performance.now() + limit;
        while (!web.sent.some((s) => s.cmd === 'sales_adv_debt')) {
          if (performance.now() > deadline || capped) throw new Error('Timeout: no answer');
          await new Promise((r) => setTimeout(r, 20));
        }
        const arrived = web.sent.find((s) => s.cmd === 'sales_adv_debt');
        await Promise.race([
          settled(page, limit),
          new Promise((_, rej) => {
            const t = setInterval(() => capped && (clearInterval(t), rej(new Error('Timeout: memory cap'))), 100);
          }),
        ]);
        done = performance.now() - arrived.at;
        if (cdp) printProfile((await cdp.send('Profiler.stop')).profile, Number(o.profile));
        console.log(`sales_adv_debt answer ${(arrived.bytes / 1e6).toFixed(1)} MB`);
        const captions = await page.evaluate(() => [...document.querySelectorAll('.table-caption')].map((c) => c.textContent));
        console.log(`captions: ${captions.join(' | ')}`);
        click = await clickSubTab(page, limit);
      } catch (e) {
        if (!String(e).includes('Timeout')) throw e;
        console.log(String(e));
      }
      clearInterval(sampler);
      console.log(
        `all answers drawn ${fmt(done)} after the debt answer left (${fmt(performance.now() - t0)} since the sub-tab click); ` +
          `click on another sub-tab ${fmt(click)}; peak renderer memory ${peak.toFixed(0)} MB${capped ? ` (stopped at the ${o.capMb} MB cap)` : ''}`,
      );
      await context.close();
    }
  } finally {
    await browser.close();
    web.server.close();
    engine.child.kill();
    fs.rmSync(home, { recursive: true, force: true });
  }
}

await main();
process.exit(0);
