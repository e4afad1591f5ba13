// The Payments tab in headless Chromium: plan-fact table, command arguments, CSV download.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { FIXTURES, NBSP, SHOTS, drawn, fixture, openApp, readTable, screenshot, useApp } from './harness.mjs';

// The cohort as the core sends it, and the file expected from it (written independently of the page code).
const COHORT = fixture('payments/plan_fact.json');
const EXPECTED_CSV = fs.readFileSync(path.join(FIXTURES, 'payments/plan_fact.csv'));

const app = useApp();

test('Payments: cohort table, integer years, CSV download bytes, sub-tabs, latest answer only', async () => {
  const script = {
    payments_plan_fact: [{ ok: true, value: COHORT }, 'hold', { ok: false, error: 'invalid years: [2101]' }],
  };
  const { page, context, uncaught: errors, argsOf } = await openApp(app, { context: { acceptDownloads: true }, script });
  await page.locator('nav button', { hasText: 'Payments' }).click();
  const table = page.locator('.page .card .table-wrap table.data-table');
  await table.waitFor();
  const planFactCalls = () => argsOf('payments_plan_fact');

  assert.deepEqual(await planFactCalls(), [
    {
      years: [2025, 2026],
      orgs: ['ВЕРНАЛ ООО', 'ДЕЛЬВИНАР ООО', 'Вельтор Груп ООО'],
      directions: ['Digital signage', 'BTL', 'Нестандартные проекты (Реклама)', 'Аудиореклама', 'Мобильное приложение', 'Агентский Договор RADO'],
    },
  ]);

  // The table: heading row, one row per plan month, bold total; every number through the rouble format.
  assert.equal(await page.locator('.card .table-caption').textContent(), '📊 График поступлений и факт оплата по месяцам');
  // The table draws only the columns in view: it is read by scrolling through it.
  const { heads, rows, headClasses, rowClasses } = await readTable(table);
  assert.deepEqual(heads, [
    'payment_month_plan',
    ...COHORT.fact_months,
    'Сумма факт поступлений',
    'Сумма план поступлений',
    'Долг',
    'Долг нараст итогом',
    'Факт на конец месяца',
    'Долг на конец месяца',
  ]);
  assert.deepEqual(headClasses, ['', ...Array(COHORT.fact_months.length + 6).fill('num')]);
  const bodyRows = table.locator('tbody tr');
  assert.equal(rows.length, COHORT.rows.length + 1);
  assert.equal(await bodyRows.count(), COHORT.rows.length + 1);
  const first = rows[0];
  assert.equal(first.length, 1 + COHORT.fact_months.length + 6);
  assert.deepEqual(first.slice(0, 4), ['2025-01', `1${NBSP}235 ₽`, `1${NBSP}452${NBSP}942 ₽`, `389${NBSP}958 ₽`]);
  // A halfway value in the table follows the number format (away from zero), a null shows as 0 ₽.
  assert.equal(rows[1][3], `-1${NBSP}235 ₽`);
  assert.equal(rows[4][1 + COHORT.fact_months.length + 2], '0 ₽');
  const total = bodyRows.last();
  assert.equal(rows.at(-1)[0], 'Total');
  assert.equal(await total.evaluate((el) => getComputedStyle(el).fontWeight), '600');
  assert.equal(rows.at(-1).length, COHORT.fact_months.length + 7);
  assert.deepEqual(rowClasses.at(-1), ['', ...Array(COHORT.fact_months.length + 6).fill('num')]);
  await screenshot(page, 'payments', { fullPage: true });

  // Export: the file offered is exactly the expected bytes, and its object URL is gone afterwards.
  const button = page.locator('.card button.chip.chip-active');
  assert.equal(await button.textContent(), '📥 Экспортировать в Excel');
  const [download] = await Promise.all([page.waitForEvent('download'), button.click()]);
  assert.equal(download.suggestedFilename(), 'План-факт поступления ДС.csv');
  const bytes = fs.readFileSync(await download.path());
  assert.deepEqual([...bytes.subarray(0, 3)], [0xef, 0xbb, 0xbf]);
  assert.equal(bytes.toString('utf8'), EXPECTED_CSV.toString('utf8'));
  assert.ok(bytes.equals(EXPECTED_CSV));
  if (SHOTS) fs.writeFileSync(path.join(SHOTS, 'План-факт поступления ДС.csv'), bytes);
  assert.match(download.url(), /^blob:/);
  const stillThere = await page.evaluate((u) => fetch(u).then(() => true, () => false), download.url());
  assert.equal(stillThere, false, 'the object URL is revoked');
  assert.equal((await planFactCalls()).length, 1, 'the export sends no request');

  // Other sub-tabs: no filter bar, the same table, no new request.
  await page.locator('.tab-btn', { hasText: 'СК3' }).click();
  assert.equal(await page.locator('.filterbar').count(), 0);
  assert.equal(await table.locator('tbody tr').count(), COHORT.rows.length + 1);
  await page.locator('.tab-btn', { hasText: 'СК1 и СК2' }).click();
  assert.equal((await planFactCalls()).length, 1);

  // Both year chips cleared: [2026] is still pending when [] fails; the late answer is then dropped.
  const years = page.locator('.chip-group', { hasText: 'Год' });
  await years.locator('.chip', { hasText: '2025' }).click();
  await years.locator('.chip', { hasText: '2026' }).click();
  await page.locator('.page .error-box').waitFor();
  assert.deepEqual((await planFactCalls()).map((a) => a.years), [[2025, 2026], [2026], []]);
  assert.equal(await page.locator('.page .error-box').textContent(), 'invalid years: [2101]');
  await page.evaluate((c) => window.__fake.release('payments_plan_fact', { ok: true, value: c }), COHORT);
  await drawn(page);
  assert.equal(await page.locator('.page .error-box').count(), 1);
  assert.equal(await page.locator('.page .card').count(), 0);
  assert.deepEqual(errors, []);
  await context.close();
});
