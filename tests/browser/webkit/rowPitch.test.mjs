// WebKitGTK only, with the fonts of a Debian desktop: the page's font stack gives Liberation Sans
// (Arial's metric twin), which has no "₽", so fontconfig's fallback draws it from a font with a
// taller line (Noto Sans). A small table must still keep one row pitch and fit its box unscrolled.
// Run with OSTREL_BROWSER=webkit (npm run test:webkit).
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { ENGINE, fixture, openApp, useApp } from '../harness.mjs';

// Still failing on the current page: delete the `todo` to make a failure fail the run again.
// It fails two ways: the box is 1 px shorter than the table (the last row's collapsed border),
// and rows holding "₽" come out taller than the pitch measured from "0".
const KNOWN_FAULT = { todo: 'small tables scroll inside their box; rows with "₽" are taller' };

const app = useApp();
const ROWS = 13;

// Long names make the tables wider than their cards, so the amounts in "₽" start out of view.
const LONG = ' — очень длинное наименование для проверки ширины таблицы';

function debtAnswer() {
  const base = fixture('salesAdv/sales_adv_debt.json');
  const row = (i, agency) => ({
    ...base.agency_rows[0],
    agency: agency && agency + LONG,
    client_legal: `ООО «Клиент ${i}»${LONG}`,
    client: `Клиент ${i}${LONG}`,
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
  // Each table read with its box scrolled to the start and to the far end sideways.
  const read = (end) =>
    cards.locator('table.data-table').evaluateAll(async (ts, toEnd) => {
      const frames = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      const out = [];
      for (const t of ts) {
        const wrap = t.closest('.table-wrap');
        wrap.scrollLeft = toEnd ? wrap.scrollWidth : 0;
        await frames();
        const rows = [...t.tBodies[0].rows].map((r) => r.getBoundingClientRect());
        out.push({
          caption: t.closest('.card').querySelector('.table-caption')?.textContent,
          wide: wrap.scrollWidth > wrap.clientWidth,
          drawn: rows.length,
          heights: [...new Set(rows.map((r) => r.height))],
          pitches: [...new Set(rows.slice(1).map((r, i) => r.top - rows[i].top))],
          rubles: t.tBodies[0].textContent.split('₽').length - 1,
          overflow: wrap.scrollHeight - wrap.clientHeight,
          boxShare: wrap.getBoundingClientRect().height / innerHeight,
        });
      }
      return out;
    }, end);
  const start = await read(false);
  const end = await read(true);
  assert.equal(start.length, 2);
  for (const [i, t] of [...start, ...end].entries()) {
    const where = `${t.caption} (${i < start.length ? 'start' : 'far end'})`;
    // The table is small: all rows drawn, its box well below the 62 % limit; wider than its card.
    assert.equal(t.drawn, ROWS, where);
    assert.ok(t.wide, where);
    assert.ok(t.boxShare < 0.62, `${where}: box ${t.boxShare}`);
    assert.equal(t.heights.length, 1, `${where}: row heights ${t.heights}`);
    assert.deepEqual(t.pitches, t.heights, `${where}: row pitches ${t.pitches}`);
    assert.ok(t.overflow <= 0, `${where}: scrolls ${t.overflow} px inside its box`);
  }
  // The far end shows the amounts; the rows keep the pitch they had without them.
  end.forEach((t, i) => {
    assert.equal(t.rubles, ROWS, t.caption);
    assert.deepEqual(t.heights, start[i].heights, `${t.caption}: rows ${start[i].heights} px high, ${t.heights} px with "₽" in view`);
  });
  assert.deepEqual(errors, []);
  await context.close();
});
