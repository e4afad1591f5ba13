// Report sections of the built page while the answer to a changed filter is held back: no
// committed frame shows the previous figures under the new filter's labels.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { NBSP, fixture, openApp, useApp } from './harness.mjs';

const app = useApp();

// Runs in the page after the fake bridge. Answers `cmd` with `first`, except requests whose
// `field` is `held`: those wait for window.__release() and then get `second`. Records the key
// figures of the report area at every commit React makes, through the hook React calls for
// its developer tools (production builds call it too), after the document has been changed
// and before any effect can replace what was committed.
function holdAndProbe({ cmd, first, second, field, held }) {
  const host = window.__OSTREL_IPC__;
  const next = host.request.bind(host);
  const waiting = [];
  let released = false;
  const reply = (value) => JSON.stringify({ ok: true, value });
  host.request = (text) => {
    const msg = JSON.parse(text);
    if (msg.cmd !== cmd) return next(text);
    window.__fake.calls.push(msg);
    if (msg.args[field] !== held) return Promise.resolve(reply(first));
    if (released) return Promise.resolve(reply(second));
    return new Promise((resolve) => waiting.push(() => resolve(reply(second))));
  };
  window.__release = () => {
    released = true;
    for (const f of waiting.splice(0)) f();
  };
  window.__commits = [];
  const texts = (sel) => [...document.querySelectorAll(`.app-main ${sel}`)].map((e) => e.textContent);
  window.__REACT_DEVTOOLS_GLOBAL_HOOK__ = {
    supportsFiber: true,
    inject: () => 1,
    checkDCE() {},
    onCommitFiberRoot() {
      window.__commits.push({ labels: texts('.metric-label'), values: texts('.metric-value'), waiting: texts('.data-loading').length });
    },
    onCommitFiberUnmount() {},
    onPostCommitFiberRoot() {},
  };
}

const CASES = [
  {
    name: 'Sales Adv total, price type NET',
    cmd: 'sales_adv_total',
    file: 'salesAdv/sales_adv_total.json',
    field: 'priceType',
    held: 'NET',
    change: (page) => page.locator('.chip', { hasText: /^NET$/ }).click(),
    newLabel: 'Продажи за 2026 год (NET)',
  },
  {
    name: 'Sales Mega total, year 2025',
    tab: 'Sales Mega',
    cmd: 'sales_mega_total',
    file: 'salesMega/sales_mega_total.json',
    field: 'year',
    held: 2025,
    change: (page) => page.locator('.filterbar select').first().selectOption('2025'),
    newLabel: 'Продажи за 2025 год (GROSS)',
  },
];

describe('report sections', () => {
  for (const c of CASES) {
    test(`${c.name}: the new labels never stand over the previous figures`, async () => {
      const first = fixture(c.file);
      const second = { ...first, sales_year: 7654321 };
      const newFigure = `7${NBSP}654${NBSP}321 ₽`;
      const { page, context, errors } = await openApp(app, {
        extraInit: [holdAndProbe, { cmd: c.cmd, first, second, field: c.field, held: c.held }],
        ready: '.app',
      });
      if (c.tab) await page.locator('nav button', { hasText: c.tab }).click();
      const sales = page.locator('.app-main .metric-value').first();
      await sales.waitFor();
      const oldFigure = await sales.textContent();
      const mark = await page.evaluate(() => window.__commits.length);

      await c.change(page);
      await page.locator('.app-main .data-loading').waitFor();
      await page.evaluate(() => window.__release());
      await page.locator('.app-main .metric-value', { hasText: newFigure }).waitFor();

      const commits = (await page.evaluate(() => window.__commits)).slice(mark);
      assert.ok(commits.length > 0, 'commits were seen');
      // (A late write of the filter's domain defaults may still show the old figure under the old labels.)
      assert.deepEqual(
        commits.filter((f) => f.labels.includes(c.newLabel) && f.values.includes(oldFigure)),
        [],
        `no commit shows ${oldFigure} under "${c.newLabel}"`,
      );
      assert.ok(commits.some((f) => f.waiting > 0), 'the waiting sign stood in between');
      const last = commits.at(-1);
      assert.deepEqual([last.labels[0], last.values[0]], [c.newLabel, newFigure]);
      assert.deepEqual(errors, []);
      await context.close();
    });
  }
});
