// The Sales Eqt tab in the built page, answered from fixture records.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { NBSP, SHOTS, fixture, openApp, scrollThrough, useApp } from './harness.mjs';

const TOTAL = fixture('salesEqt', 'sales_eqt_total.json');
const PLAN = fixture('salesEqt', 'sales_eqt_payment_plan.json');
const DEBT = fixture('salesEqt', 'sales_eqt_debt.json');
const EQT_ORGS = ['ВЕРНАЛ ООО', 'Вельтор Груп ООО', 'ВЕРНАЛ СОЛЮШН (5046183927)'];

const app = useApp();

const ok = (value) => ({ ok: true, value });

// The main area scrolls inside the window: show it whole in a tall window for a moment.
async function shot(page, name) {
  if (!SHOTS) return;
  fs.mkdirSync(SHOTS, { recursive: true });
  await page.setViewportSize({ width: 1440, height: 2600 });
  await page.waitForTimeout(400);
  await page.screenshot({ path: path.join(SHOTS, `${name}.png`) });
  await page.setViewportSize({ width: 1440, height: 900 });
}

test('Sales Eqt: total and payments sub-tabs show the records and send the expected arguments', async () => {
  const script = {
    sales_eqt_total: [ok(TOTAL), ok(TOTAL), ok(TOTAL), ok(TOTAL)],
    sales_eqt_payment_plan: [ok(PLAN), ok({ ...PLAN, leaked_year: 2026 }), ok({ ...PLAN, leaked_year: 2026 })],
    sales_eqt_debt: [ok(DEBT), ok({ ...DEBT, agency_rows: [] }), ok(DEBT)],
  };
  const { page, context, logs, argsOf: calls } = await openApp(app, { script, ready: '.app' });
  const texts = (sel) => page.locator(sel).allTextContents();
  const subTab = (name) => page.locator('.tab-btn', { hasText: name }).click();

  // Total sub-tab with the configuration's defaults.
  await page.locator('nav button', { hasText: 'Sales Eqt' }).click();
  await page.locator('.metric-value').first().waitFor();
  assert.deepEqual(await calls('sales_eqt_total'), [
    { year: 2025, priceType: 'GROSS', orgs: EQT_ORGS, directions: ['Продажа оборудования'], managers: [] },
  ]);
  assert.deepEqual(await texts('.page h2'), ['Продажа оборудования']);
  assert.deepEqual(await texts('.metric-label'), ['Продажи за 2025 год (GROSS)', 'Оплачено продаж 2025 года']);
  assert.deepEqual(await texts('.metric-value'), [`27${NBSP}090${NBSP}001 ₽`, `16${NBSP}780${NBSP}000 ₽`]);
  assert.deepEqual(await texts('.page .table-caption'), [
    'Продажи по месяцам (GROSS)',
    'По менеджерам (GROSS)',
    'Структура продаж менеджеров по брендам (GROSS)',
    'По брендам (GROSS)',
  ]);
  const eqt = page.locator('.data-table').first();
  assert.deepEqual(await eqt.locator('th').allTextContents(), ['Менеджер', 'Клиент', 'Стоимость GROSS (факт)', 'Сумма оплаты']);
  assert.deepEqual(await eqt.locator('tbody tr').nth(2).locator('td').allTextContents(), [
    'Кузнецов К.', 'ООО Медиапоинт', `3${NBSP}000${NBSP}000 ₽`, '0 ₽',
  ]);
  assert.deepEqual(await page.locator('.data-table').nth(1).locator('tbody tr').nth(2).locator('td').allTextContents(), [
    'Смирнов С.', '', '', '', `3${NBSP}350${NBSP}000 ₽`, `3${NBSP}350${NBSP}000 ₽`,
  ]);
  await page.locator('.page canvas').first().waitFor({ state: 'attached' });
  await scrollThrough(page); // charts below the fold are made once they come into view
  await page.locator('.page canvas').nth(2).waitFor({ state: 'attached' });
  assert.equal(await page.locator('.page canvas').count(), 3, 'monthly, sunburst and year-on-year charts are drawn');
  await shot(page, 'sales-eqt-total');

  // Payments sub-tab, the Total value never touched.
  await subTab('График поступлений ДС и ДЗ');
  const planCaption = page.locator('.card > .table-caption', { hasText: 'План/факт' });
  await planCaption.waitFor();
  await page.locator('.metric-value').first().waitFor();
  const today = await page.evaluate(() => {
    const d = new Date();
    return new Date(d.getTime() - d.getTimezoneOffset() * 60000).toISOString().slice(0, 10);
  });
  assert.deepEqual(await calls('sales_eqt_payment_plan'), [
    { orgs: EQT_ORGS, directions: ['Продажа оборудования'], leakYear: 2025, leakOrgs: EQT_ORGS, leakDirections: ['Продажа оборудования'], leakManagers: [] },
  ]);
  assert.deepEqual(await calls('sales_eqt_debt'), [{ date: today, orgs: EQT_ORGS, directions: ['Продажа оборудования'] }]);
  assert.equal(await planCaption.textContent(), 'План/факт поступления ДС от продаж 2025 по месяцам (GROSS)');
  assert.deepEqual(await texts('.page h2'), ['График поступлений ДС и ДЗ']);
  assert.equal(await page.locator('.page .filter-label').textContent(), 'Дебиторская задолженность на');
  assert.equal(await page.locator('input[type="date"]').inputValue(), today);
  assert.deepEqual(await texts('.metric-label'), ['Задолженность агенств', 'Задолженность клиентов']);
  assert.deepEqual(await texts('.metric-value'), [`1${NBSP}845${NBSP}000 ₽`, `2${NBSP}350${NBSP}401 ₽`]);
  assert.deepEqual(await texts('.page .table-caption'), [
    'План/факт поступления ДС от продаж 2025 по месяцам (GROSS)',
    `Просроченная ДЗ на ${today} АГЕНСТВА`,
    `Просроченная ДЗ на ${today} прямые продажи`,
  ]);
  const debtTables = page.locator('.data-table');
  assert.deepEqual(await debtTables.first().locator('th').allTextContents(), ['Агентство', 'Менеджер', 'Клиент', 'по', 'Долг']);
  assert.deepEqual(await debtTables.nth(1).locator('tbody tr').first().locator('td').allTextContents(), [
    '', 'Иванов И.', 'АО Северный порт', '2025-08', `1${NBSP}950${NBSP}400,50 ₽`,
  ]);
  await shot(page, 'sales-eqt-payments');

  // 2026 and NET on the Total sub-tab reach the plan card's leak arguments and caption.
  await subTab('Продажи Total');
  await page.locator('select.filter-select').selectOption('2026');
  await page.locator('.chip', { hasText: 'NET' }).click();
  await page.locator('.metric-label', { hasText: 'Продажи за 2026 год (NET)' }).waitFor();
  await subTab('График поступлений ДС и ДЗ');
  await page.locator('.card > .table-caption', { hasText: '2026 по месяцам (NET)' }).waitFor();
  const plans = await calls('sales_eqt_payment_plan');
  assert.equal(plans.length, 2);
  assert.deepEqual(plans[1], { ...plans[0], leakYear: 2026 });
  assert.equal((await calls('sales_eqt_debt')).length, 1, 'same date and filter: answered by the cache');

  // The payments value: its year sends nothing, its organisations reach both sections.
  await page.locator('select.filter-select').selectOption('2023');
  await page.locator('.chip-group', { hasText: 'Организации' }).locator('.chip', { hasText: 'Вельтор Груп ООО' }).click();
  await page.waitForFunction(() => window.__fake.calls.filter((c) => c.cmd === 'sales_eqt_debt').length === 2);
  const orgs = ['ВЕРНАЛ ООО', 'ВЕРНАЛ СОЛЮШН (5046183927)'];
  assert.deepEqual((await calls('sales_eqt_payment_plan')).slice(2), [
    { orgs, directions: ['Продажа оборудования'], leakYear: 2026, leakOrgs: EQT_ORGS, leakDirections: ['Продажа оборудования'], leakManagers: [] },
  ]);
  assert.deepEqual((await calls('sales_eqt_debt')).slice(1), [{ date: today, orgs, directions: ['Продажа оборудования'] }]);
  // No agency rows: the first table keeps its heading row only.
  await page.waitForFunction(() => document.querySelectorAll('.data-table')[0]?.querySelectorAll('tbody tr').length === 0);
  assert.deepEqual(await debtTables.first().locator('th').allTextContents(), ['Агентство', 'Менеджер', 'Клиент', 'по', 'Долг']);

  // A new date asks again; its captions carry it.
  await page.locator('input[type="date"]').fill('2026-01-31');
  await page.locator('.table-caption', { hasText: 'Просроченная ДЗ на 2026-01-31 АГЕНСТВА' }).waitFor();
  assert.deepEqual((await calls('sales_eqt_debt')).at(-1), { date: '2026-01-31', orgs, directions: ['Продажа оборудования'] });
  assert.deepEqual(logs.filter((l) => l.type === 'pageerror' || l.type === 'error'), []);
  await context.close();
});
