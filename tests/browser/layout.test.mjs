// Layout of the built page in headless Chromium: the report area never scrolls sideways,
// whatever the sub-tab and the window size; wide tables scroll inside their own card.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { answerReports, fixture, openApp, useApp } from './harness.mjs';

const app = useApp();

const SIDEBAR = ['Sales Adv', 'Sales Mega', 'Sales Eqt', 'SK1/2/3', 'Payments'];
const REPORTS = {
  sales_adv_total: 'salesAdv/sales_adv_total.json',
  sales_adv_payments: 'salesAdv/sales_adv_payments.json',
  sales_adv_payment_plan: 'salesAdv/sales_adv_payment_plan.json',
  sales_adv_debt: 'salesAdv/sales_adv_debt.json',
  sales_adv_meeting: 'salesAdv/sales_adv_meeting.json',
  sales_adv_cumulative: 'salesAdv/sales_adv_cumulative.json',
  sales_mega_total: 'salesMega/sales_mega_total.json',
  sales_mega_payments: 'salesMega/sales_mega_payments.json',
  sales_mega_payment_plan: 'salesMega/sales_mega_payment_plan.json',
  sales_mega_debt: 'salesMega/sales_mega_debt.json',
  sales_eqt_total: 'salesEqt/sales_eqt_total.json',
  sales_eqt_payment_plan: 'salesEqt/sales_eqt_payment_plan.json',
  sales_eqt_debt: 'salesEqt/sales_eqt_debt.json',
  sk12_quarters: 'sk123/sk12_quarters.json',
  sk3_tab2: 'sk123/sk3_tab2.json',
  payments_plan_fact: 'payments/plan_fact.json',
};

// The fixtures made wide: long names in every text column a table shows, and payment
// pivots over 60 dates.
const LONG = ' — очень длинное наименование для проверки ширины таблицы';
const TEXT_FIELDS = new Set(['agency', 'link', 'manager', 'client_legal', 'client', 'network', 'org', 'direction', 'key', 'order_bill']);
function widen(value) {
  if (Array.isArray(value)) return value.map(widen);
  if (value === null || typeof value !== 'object') return value;
  const out = {};
  for (const [k, v] of Object.entries(value)) out[k] = TEXT_FIELDS.has(k) && typeof v === 'string' && v !== '' ? v + LONG : widen(v);
  return out;
}
function widePayments(base) {
  const dates = Array.from({ length: 60 }, (_, i) => new Date(Date.UTC(2026, 0, 1 + i)).toISOString().slice(0, 10));
  const rows = base.rows.map((r, j) => {
    const byDate = dates.map((_, i) => 1_000_000 + 1000 * i + j);
    return { ...r, by_date: byDate, total: byDate.reduce((a, b) => a + b, 0) };
  });
  const totals = dates.map((_, i) => rows.reduce((s, r) => s + r.by_date[i], 0));
  return { dates, rows, totals, grand_total: totals.reduce((a, b) => a + b, 0) };
}
const ANSWERS = Object.fromEntries(Object.entries(REPORTS).map(([cmd, file]) => [cmd, widen(fixture(file))]));
ANSWERS.sales_adv_payments = widePayments(ANSWERS.sales_adv_payments);
ANSWERS.sales_mega_payments = widePayments(ANSWERS.sales_mega_payments);

// The sub-tab's sections have all answered, and the page has been laid out since.
async function settled(page) {
  const main = page.locator('.app-main');
  await main.locator('.page').first().waitFor();
  await page.waitForFunction(() => document.querySelectorAll('.app-main .data-loading').length === 0);
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
}

describe('layout', () => {
  for (const [width, height] of [
    [1440, 900],
    [1024, 700],
  ]) {
    test(`no sub-tab of any tab scrolls the page sideways at ${width}×${height}`, async () => {
      const { page, context, errors } = await openApp(app, {
        context: { viewport: { width, height }, timezoneId: 'Europe/Moscow' },
        prepare: (p) => p.clock.setFixedTime(new Date('2026-04-01T10:00:00+03:00')),
        extraInit: [answerReports, ANSWERS],
        ready: '.app',
      });
      const seen = [];
      let tablesScrolling = 0;
      for (const tab of SIDEBAR) {
        await page.locator('nav button', { hasText: tab }).click();
        const subTabs = await page.locator('.tab-btn').allTextContents();
        for (let i = 0; i < subTabs.length; i++) {
          await page.locator('.tab-btn').nth(i).click();
          await settled(page);
          const m = await page.evaluate(() => {
            const main = document.querySelector('.app-main');
            const wraps = [...main.querySelectorAll('.table-wrap')];
            return {
              scrollWidth: main.scrollWidth,
              clientWidth: main.clientWidth,
              // A table wider than its card scrolls inside its .table-wrap, which stays in the window.
              wrapsScrolling: wraps.filter((w) => w.scrollWidth > w.clientWidth).length,
              wrapsOutside: wraps.filter((w) => w.getBoundingClientRect().right > main.getBoundingClientRect().right + 0.5).length,
            };
          });
          seen.push(`${tab}/${subTabs[i]}`);
          assert.ok(m.scrollWidth <= m.clientWidth, `${tab} / ${subTabs[i]}: content ${m.scrollWidth} px wide in ${m.clientWidth} px`);
          assert.equal(m.wrapsOutside, 0, `${tab} / ${subTabs[i]}: a table box reaches past the window`);
          tablesScrolling += m.wrapsScrolling;
        }
      }
      assert.equal(seen.length, 21);
      // The fixtures are wide enough to matter: tables on the way did scroll inside their cards.
      assert.ok(tablesScrolling >= 5, `only ${tablesScrolling} tables wider than their cards`);
      assert.deepEqual(errors, []);
      await context.close();
    });
  }

  test('a tab or sub-tab opens at its top, not where the previous one was scrolled to', async () => {
    const { page, context, errors } = await openApp(app, {
      context: { viewport: { width: 1024, height: 600 }, timezoneId: 'Europe/Moscow' },
      prepare: (p) => p.clock.setFixedTime(new Date('2026-04-01T10:00:00+03:00')),
      extraInit: [answerReports, ANSWERS],
      ready: '.app',
    });
    const main = page.locator('.app-main');
    const offset = () => main.evaluate((el) => el.scrollTop);
    // From the first page on, each step scrolls down, then opens the next tab or sub-tab.
    const steps = [
      ['.tab-btn', 'Поступления ДС и ДЗ'],
      ['nav button', 'Sales Mega'],
      ['.tab-btn', 'Продажи RADO'],
      ['nav button', 'Payments'],
      ['.tab-btn', 'СК3'], // the same page stays in place under every Payments sub-tab
    ];
    for (const [where, name] of steps) {
      await settled(page);
      const before = await main.evaluate((el) => {
        el.scrollTop = el.scrollHeight;
        return el.scrollTop;
      });
      assert.ok(before > 100, `the page before ${name} is tall enough to scroll (${before} px)`);
      await page.locator(where, { hasText: name }).click();
      await settled(page);
      assert.equal(await offset(), 0, `${name} opens at its top`);
    }
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('the two floating boxes never cover each other\'s buttons, whatever the run id', async () => {
    const update = { rid: 1, currentVersion: '0.2.11', version: '0.2.12', date: null, body: 'Исправления', rawJson: {} };
    const { page, context } = await openApp(app, { script: { 'plugin:updater|check': [{ ok: true, value: update }] }, ready: '.app' });
    // The automatic check, 5 s after the gate, finds the update; no other check follows to hide it.
    await page.locator('[data-toast="update"]').waitFor();
    await page.waitForFunction(() => window.__fake.listenerCount('ostrel:data-updated') === 1);
    // Distances from the window's bottom edge; every button hit at its centre by a click.
    const measure = () =>
      page.evaluate(() => {
        const out = {};
        for (const box of document.querySelectorAll('[data-toast]')) {
          const r = box.getBoundingClientRect();
          const hit = [...box.querySelectorAll('button')].map((b) => {
            const c = b.getBoundingClientRect();
            return document.elementFromPoint(c.left + c.width / 2, c.top + c.height / 2)?.closest('button') === b;
          });
          out[box.dataset.toast] = { bottom: Math.round(innerHeight - r.bottom), top: Math.round(innerHeight - r.top), hit };
        }
        return out;
      });
    const alone = (await measure()).update;
    assert.deepEqual([alone.bottom, alone.hit], [88, [true, true]]);
    const usual = ['run-42', '2f6c1e9a-7d3b-4c55-9e0a-31b8d2c47f10'];
    for (const id of [...usual, 'f'.repeat(300), `run-${'0123456789'.repeat(12)} и ещё`]) {
      await page.evaluate((runId) => window.__fake.emit('ostrel:data-updated', runId), id);
      await page.locator('[data-toast="data-updated"]', { hasText: id.slice(-20) }).waitFor();
      const m = await measure();
      assert.deepEqual([m.update.hit, m['data-updated'].hit], [[true, true], [true, true]], `run id of ${id.length} characters`);
      assert.equal(m['data-updated'].bottom, 24);
      assert.ok(m.update.bottom >= m['data-updated'].top, `the boxes overlap with a run id of ${id.length} characters`);
      // A notice of the usual height leaves the status box where it always stands.
      if (usual.includes(id)) assert.equal(m.update.bottom, 88);
    }
    await context.close();
  });

  test('the two floating boxes are at most 420 px wide, padding included', async () => {
    const failure = { ok: false, error: `сервер обновлений недоступен: ${'ошибка '.repeat(8)}` };
    const { page, context } = await openApp(app, { script: { 'plugin:updater|check': [failure, failure] }, ready: '.app' });
    // The automatic check, 5 s after the gate, ends without a box and would hide the box of a
    // manual check still on screen: the manual check follows it.
    await page.waitForFunction(
      () =>
        window.__fake.calls.some((c) => c.cmd === 'plugin:updater|check') && !document.querySelector('[data-toast="update"]'),
    );
    await page.locator('header button', { hasText: 'Проверить обновления' }).click();
    await page.locator('[data-toast="update"]').waitFor();
    await page.waitForFunction(() => window.__fake.listenerCount('ostrel:data-updated') === 1);
    await page.evaluate((id) => window.__fake.emit('ostrel:data-updated', id), '2f6c1e9a-7d3b-4c55-9e0a-31b8d2c47f10');
    await page.locator('[data-toast="data-updated"]').waitFor();
    const boxes = await page.evaluate(() =>
      ['update', 'data-updated'].map((k) => {
        const r = document.querySelector(`[data-toast="${k}"]`).getBoundingClientRect();
        return r.width;
      }),
    );
    // Both texts are long enough to fill a box to its limit.
    assert.deepEqual(boxes, [420, 420]);
    await context.close();
  });
});
