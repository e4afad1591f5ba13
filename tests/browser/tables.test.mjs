// Large tables in headless Chromium: only the cells in view are in the document, yet scrolling
// reaches every row and date with the right values, under a heading row that stays on top and
// lines up with the cells.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { NBSP, fixture, openApp, readTable, screenshot, useApp } from './harness.mjs';

const app = useApp();

const DAYS = 366;
const CLIENTS = 700;
const DEBTS = 3000;
const group = (n) => String(n).replace(/\B(?=(\d{3})+(?!\d))/g, NBSP);

function paymentsAnswer() {
  const dates = Array.from({ length: DAYS }, (_, j) => new Date(Date.UTC(2025, 3, 1 + j)).toISOString().slice(0, 10));
  const rows = Array.from({ length: CLIENTS }, (_, i) => {
    const by_date = dates.map((_, j) => (i + 1) * 1000 + j);
    return { org: `Организация ${i}`, direction: 'BTL', client: `Клиент ${i}`, by_date, total: by_date.reduce((a, b) => a + b, 0) };
  });
  const totals = dates.map((_, j) => rows.reduce((a, r) => a + r.by_date[j], 0));
  return { dates, rows, totals, grand_total: totals.reduce((a, b) => a + b, 0) };
}

function debtAnswer() {
  const base = fixture('salesAdv/sales_adv_debt.json');
  const row = (i) => ({
    agency: '',
    link: `https://crm.example/deal/${i}`,
    manager: `Менеджер ${i % 17}`,
    client_legal: `ООО Клиент ${i}`,
    client: `Клиент ${i}`,
    network: 'Сеть',
    order_bill: `З-${i}/С-${i}`,
    appendix: `Прил. ${i}`,
    placement_month: '2026-01',
    payment_plan_date: '2026-02-10',
    debt: i + 0.5,
  });
  return { ...base, client_rows: Array.from({ length: DEBTS }, (_, i) => row(i)) };
}

/** Scrolls a table's box to its far end (or start) in both directions and waits for the redraw. */
async function scrollTo(table, where) {
  await table.evaluate(async (t, end) => {
    const wrap = t.closest('.table-wrap');
    wrap.scrollTop = end ? wrap.scrollHeight : 0;
    wrap.scrollLeft = end ? wrap.scrollWidth : 0;
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  }, where === 'end');
}

/** Rows and columns numbers of the drawn cells, and whether the heading cells sit over the body cells. */
async function drawn(table) {
  return table.evaluate((t) => {
    const wrap = t.closest('.table-wrap').getBoundingClientRect();
    const heads = [...t.tHead.rows[0].cells];
    const body = [...t.tBodies[0].rows];
    const last = body.at(-1);
    const aligned = heads.every((h, i) => {
      const a = h.getBoundingClientRect();
      const b = last.cells[i].getBoundingClientRect();
      return Math.abs(a.left - b.left) < 1 && Math.abs(a.width - b.width) < 1;
    });
    // Nothing overflows its cell: the widths were measured for the widest texts.
    const clipped = body.flatMap((r) => [...r.cells]).filter((c) => c.scrollWidth > c.clientWidth).length;
    return {
      cells: t.querySelectorAll('td, th').length,
      rows: body.map((r) => Number(r.getAttribute('aria-rowindex'))),
      cols: heads.map((h) => Number(h.getAttribute('aria-colindex'))),
      headTop: heads[0].getBoundingClientRect().top - wrap.top,
      aligned,
      clipped,
      lastTexts: [...last.cells].map((c) => c.textContent),
    };
  });
}

test('payments and debt tables: few cells drawn, every row and date reachable, heading on top and aligned', async () => {
  const payments = paymentsAnswer();
  const debt = debtAnswer();
  const script = {
    sales_adv_payments: [{ ok: true, value: payments }],
    sales_adv_payment_plan: [{ ok: true, value: [] }],
    sales_adv_debt: [{ ok: true, value: debt }],
  };
  const { page, context, uncaught } = await openApp(app, { script });
  await page.locator('nav button', { hasText: 'Sales Adv' }).click();
  await page.locator('.tab-btn', { hasText: 'Поступления ДС и ДЗ' }).click();
  const clients = page.locator('.card', { hasText: `По клиентам (${CLIENTS})` }).locator('table.data-table');
  await clients.waitFor();

  // A window of the table, not 700 × 369 cells.
  const start = await drawn(clients);
  assert.ok(start.cells < 3000, `${start.cells} cells drawn`);
  assert.equal(start.rows[0], 2);
  assert.equal(start.cols[0], 1);
  assert.ok(start.aligned);
  assert.equal(start.clipped, 0);

  // The far corner: the last client's last date and total; the heading still at the top of the box.
  await screenshot(page, 'tables-start');
  await scrollTo(clients, 'end');
  const end = await drawn(clients);
  await screenshot(page, 'tables-end');
  assert.equal(end.rows.at(-1), CLIENTS + 1);
  assert.equal(end.cols.at(-1), 3 + DAYS + 1);
  assert.equal(end.headTop, 0);
  assert.ok(end.aligned);
  assert.equal(end.clipped, 0);
  const last = payments.rows.at(-1);
  assert.deepEqual(end.lastTexts.slice(-2), [group(last.by_date.at(-1)), group(last.total)]);
  assert.equal(await clients.locator('thead th').last().textContent(), 'Итого');
  assert.equal(await clients.locator('thead th').nth(-2).textContent(), payments.dates.at(-1));
  await scrollTo(clients, 'start');

  // The one-row totals table, read whole by scrolling: every date total and the grand total.
  const totals = await readTable(page.locator('.card', { hasText: 'Итого по дням' }).locator('table.data-table'));
  assert.deepEqual(totals.heads, ['Итого', ...payments.dates, 'Итого']);
  assert.deepEqual(totals.rows, [['Итого', ...payments.totals.map(group), group(payments.grand_total)]]);

  // The direct-sales debt table: 3000 rows, the last one whole at the bottom.
  const debts = page.locator('.card', { hasText: `прямые продажи (${DEBTS})` }).locator('table.data-table');
  await debts.scrollIntoViewIfNeeded();
  assert.ok((await drawn(debts)).cells < 1500);
  await scrollTo(debts, 'end');
  const debtEnd = await drawn(debts);
  assert.equal(debtEnd.rows.at(-1), DEBTS + 1);
  assert.equal(debtEnd.clipped, 0);
  assert.ok(debtEnd.aligned);
  const i = DEBTS - 1;
  assert.deepEqual(debtEnd.lastTexts.slice(-4), [`Прил. ${i}`, '2026-01', '2026-02-10', `${group(i)},50 ₽`]);
  assert.deepEqual(uncaught, []);
  await context.close();
});
