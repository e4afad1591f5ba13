// Report sections and plan cards of the built page while answers to a changed filter are held
// back: no committed frame shows the previous figures under the new filter's labels, nor the
// answer to a filter value since replaced.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { NBSP, drawn, fixture, openApp, useApp } from './harness.mjs';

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

// Runs in the page after the fake bridge. Answers each command of `answers` with the record for
// the number of organisations asked for: at once for `now` of them, otherwise once
// window.__release(n) has been called for that number. Records, at every commit React makes, the
// captions, key figures, error boxes and waiting signs of the report area (as holdAndProbe does).
function holdByOrgs({ answers, now }) {
  const host = window.__OSTREL_IPC__;
  const next = host.request.bind(host);
  const waiting = [];
  host.request = (text) => {
    const msg = JSON.parse(text);
    if (!(msg.cmd in answers)) return next(text);
    window.__fake.calls.push(msg);
    const n = msg.args.orgs.length;
    const reply = JSON.stringify({ ok: true, value: answers[msg.cmd][n] });
    if (n === now) return Promise.resolve(reply);
    return new Promise((resolve) => waiting.push({ n, answer: () => resolve(reply) }));
  };
  window.__release = (n) => {
    for (const w of waiting.filter((w) => w.n === n)) {
      waiting.splice(waiting.indexOf(w), 1);
      w.answer();
    }
  };
  window.__commits = [];
  const texts = (sel) => [...document.querySelectorAll(`.app-main ${sel}`)].map((e) => e.textContent);
  window.__REACT_DEVTOOLS_GLOBAL_HOOK__ = {
    supportsFiber: true,
    inject: () => 1,
    checkDCE() {},
    onCommitFiberRoot() {
      window.__commits.push([...texts('.table-caption'), ...texts('.metric-value'), ...texts('.error-box'), ...texts('.data-loading').map(() => 'waiting')]);
    },
    onCommitFiberUnmount() {},
    onPostCommitFiberRoot() {},
  };
}

describe('answers out of order', () => {
  test('Sales Mega payments: the plan card and both sections keep the newest answer when an older one comes after it', async () => {
    const PAYMENTS = fixture('salesMega/sales_mega_payments.json');
    const PLAN = fixture('salesMega/sales_mega_payment_plan.json');
    const DEBT = fixture('salesMega/sales_mega_debt.json');
    // By the number of organisations: three at first, then two (answered last), then one.
    const answers = {
      sales_mega_payments: { 3: PAYMENTS, 2: { ...PAYMENTS, rows: PAYMENTS.rows.slice(0, 1) }, 1: { ...PAYMENTS, rows: [] } },
      sales_mega_payment_plan: { 3: PLAN, 2: { ...PLAN, leaked_year: 2022 }, 1: { ...PLAN, leaked_year: 2023 } },
      sales_mega_debt: { 3: DEBT, 2: { ...DEBT, agency_total: 222222 }, 1: { ...DEBT, agency_total: 111111 } },
    };
    const shown = (clients, year, agencies) => [
      `По клиентам (${clients})`,
      `План/факт поступления ДС от продаж ${year} по месяцам (GROSS)`,
      `${agencies.replace(/ /g, NBSP)} ₽`,
    ];
    const second = shown(1, 2022, '222 222');
    const third = shown(0, 2023, '111 111');
    const { page, context, errors } = await openApp(app, { extraInit: [holdByOrgs, { answers, now: 3 }], ready: '.app' });
    const read = () => page.evaluate(() => window.__commits.at(-1) ?? []);
    const sentFor = (n) =>
      page.waitForFunction(
        ({ cmds, n }) => cmds.every((cmd) => window.__fake.calls.some((c) => c.cmd === cmd && c.args.orgs.length === n)),
        { cmds: Object.keys(answers), n },
      );
    await page.locator('nav button', { hasText: 'Sales Mega' }).click();
    await page.locator('.tab-btn', { hasText: 'График поступлений ДС и ДЗ' }).click();
    // The managers' domain comes in and is sent as the selection; everything is answered and drawn.
    await page.waitForFunction(
      (cmds) => cmds.every((cmd) => window.__fake.calls.some((c) => c.cmd === cmd && c.args.managers.length === 3)),
      Object.keys(answers),
    );
    await drawn(page);
    for (const t of shown(2, 2025, '2 345 679')) assert.ok((await read()).includes(t), `${t} is shown`);
    const mark = await page.evaluate(() => window.__commits.length);

    const orgs = page.locator('.chip-group', { hasText: 'Организации' });
    await orgs.locator('.chip', { hasText: 'ДЕЛЬВИНАР ООО' }).click();
    await sentFor(2);
    await orgs.locator('.chip', { hasText: 'Вельтор Груп ООО' }).click();
    await sentFor(1);
    await page.evaluate(() => window.__release(1));
    await drawn(page);
    for (const t of third) assert.ok((await read()).includes(t), `${t} is shown`);

    await page.evaluate(() => window.__release(2));
    await drawn(page);
    const last = await read();
    for (const t of third) assert.ok(last.includes(t), `${t} is still shown`);
    assert.ok(!last.includes('waiting'), 'nothing waits any more');
    const commits = (await page.evaluate(() => window.__commits)).slice(mark);
    assert.deepEqual(commits.filter((c) => second.some((t) => c.includes(t))), [], 'no commit shows an answer to the second value');
    assert.deepEqual(errors, []);
    await context.close();
  });
});
