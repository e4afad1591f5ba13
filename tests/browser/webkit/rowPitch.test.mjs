// WebKitGTK only, with the fonts of a Debian desktop: the page's font stack gives Liberation Sans
// (Arial's metric twin), which has no "₽", so fontconfig's fallback draws it from a font with a
// taller line (Noto Sans). A small table must still keep one row pitch and fit its box unscrolled.
// Run with OSTREL_BROWSER=webkit (npm run test:webkit).
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { ENGINE, fixture, openApp, useApp } from '../harness.mjs';

// Still failing on the current page: delete the `todo` to make a failure fail the run again.
const KNOWN_FAULT = {};

const app = useApp();
const ROWS = 13;

function debtAnswer() {
  const base = fixture('salesAdv/sales_adv_debt.json');
  const row = (i, agency) => ({
    ...base.agency_rows[0],
    agency,
    client: `Клиент ${i}`,
    order_bill: `З-${i}/С-${i}`,
    debt: 1000 * (i + 1) + 0.5,
  });
  return {
    ...base,
    agency_rows: Array.from({ length: ROWS }, (_, i) => row(i, 'Медиа Плюс')),
    client_rows: Array.from({ length: ROWS }, (_, i) => row(i, '')),
  };
}

test('a table of 13 rows holding "₽" keeps one row pitch and does not scroll inside its box', { skip: ENGINE !== 'webkit' && 'WebKitGTK only', ...KNOWN_FAULT }, async () => {
  const script = {
    sales_adv_payments: [{ ok: true, value: fixture('salesAdv/sales_adv_payments.json') }],
    sales_adv_payment_plan: [{ ok: true, value: [] }],
    sales_adv_debt: [{ ok: true, value: debtAnswer() }],
  };
  const { page, context, errors } = await openApp(app, { script, ready: '.app' });
  await page.locator('nav button', { hasText: 'Sales Adv' }).click();
  await page.locator('.tab-btn', { hasText: 'Поступления ДС и ДЗ' }).click();
  const cards = page.locator('.card', { hasText: 'Просроченная ДЗ' });
  await cards.locator('table.data-table').first().waitFor();
  await page.waitForFunction(() => document.querySelectorAll('.app-main .data-loading').length === 0);
  const tables = await cards.locator('table.data-table').evaluateAll((ts) =>
    ts.map((t) => {
      const wrap = t.closest('.table-wrap');
      const rows = [...t.tBodies[0].rows].map((r) => r.getBoundingClientRect());
      return {
        caption: t.closest('.card').querySelector('.table-caption')?.textContent,
        drawn: rows.length,
        heights: [...new Set(rows.map((r) => r.height))],
        pitches: [...new Set(rows.slice(1).map((r, i) => r.top - rows[i].top))],
        rubles: t.tBodies[0].textContent.split('₽').length - 1,
        overflow: wrap.scrollHeight - wrap.clientHeight,
        boxShare: wrap.getBoundingClientRect().height / innerHeight,
      };
    }),
  );
  assert.equal(tables.length, 2);
  for (const t of tables) {
    // The table is small: all rows drawn, each with a "₽", and its box well below the 62 % limit.
    assert.equal(t.drawn, ROWS, t.caption);
    assert.equal(t.rubles, ROWS, t.caption);
    assert.ok(t.boxShare < 0.62, `${t.caption}: box ${t.boxShare}`);
    assert.equal(t.heights.length, 1, `${t.caption}: row heights ${t.heights}`);
    assert.deepEqual(t.pitches, t.heights, `${t.caption}: row pitches ${t.pitches}`);
    assert.ok(t.overflow <= 0, `${t.caption}: scrolls ${t.overflow} px inside its box`);
  }
  assert.deepEqual(errors, []);
  await context.close();
});
