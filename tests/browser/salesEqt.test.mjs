// The Sales Eqt tab in the built page, answered from fixture records.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { installFakeBridge } from './fakeBridge.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const dist = path.resolve(here, '../../ui/dist');
const read = (...p) => JSON.parse(fs.readFileSync(path.join(here, 'fixtures', ...p), 'utf8'));
const METADATA = read('metadata.json');
const DOMAINS = read('filter_domain.json');
const TOTAL = read('salesEqt', 'sales_eqt_total.json');
const PLAN = read('salesEqt', 'sales_eqt_payment_plan.json');
const DEBT = read('salesEqt', 'sales_eqt_debt.json');
const SHOTS = process.env.OSTREL_SHOTS_DIR || '';
const NBSP = '\u00a0';
const EQT_ORGS = ['ВЕРНАЛ ООО', 'Вельтор Груп ООО', 'ВЕРНАЛ СОЛЮШН (5046183927)'];

for (const k of ['http_proxy', 'https_proxy', 'HTTP_PROXY', 'HTTPS_PROXY', 'all_proxy', 'ALL_PROXY', 'no_proxy', 'NO_PROXY']) {
  delete process.env[k];
}

const CSP = "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:";
const TYPES = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.css': 'text/css' };

let server;
let origin;
let browser;
let home;

before(async () => {
  assert.ok(fs.existsSync(path.join(dist, 'index.html')), `build the page first: ${dist} is missing`);
  server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    let file = path.join(dist, path.normalize(decodeURIComponent(url.pathname)));
    if (!file.startsWith(dist) || !fs.existsSync(file) || fs.statSync(file).isDirectory()) {
      file = path.join(dist, 'index.html');
    }
    res.writeHead(200, { 'content-type': TYPES[path.extname(file)] || 'application/octet-stream', 'content-security-policy': CSP });
    res.end(fs.readFileSync(file));
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  origin = `http://127.0.0.1:${server.address().port}`;
  home = fs.mkdtempSync(path.join(os.tmpdir(), 'ostrel-browser-home-'));
  browser = await chromium.launch({
    executablePath: process.env.CHROMIUM_PATH || '/usr/bin/chromium',
    headless: true,
    env: { ...process.env, HOME: home, LANG: 'ru_RU.UTF-8' },
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run', '--lang=ru-RU'],
  });
});

after(async () => {
  await browser?.close();
  await new Promise((r) => server?.close(r));
  if (home) fs.rmSync(home, { recursive: true, force: true });
});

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
  const context = await browser.newContext({ locale: 'ru-RU', viewport: { width: 1440, height: 900 } });
  const page = await context.newPage();
  const logs = [];
  page.on('console', (m) => logs.push({ type: m.type(), text: m.text() }));
  page.on('pageerror', (e) => logs.push({ type: 'pageerror', text: String(e) }));
  const script = {
    sales_eqt_total: [ok(TOTAL), ok(TOTAL), ok(TOTAL), ok(TOTAL)],
    sales_eqt_payment_plan: [ok(PLAN), ok({ ...PLAN, leaked_year: 2026 }), ok({ ...PLAN, leaked_year: 2026 })],
    sales_eqt_debt: [ok(DEBT), ok({ ...DEBT, agency_rows: [] }), ok(DEBT)],
  };
  await page.addInitScript(installFakeBridge, { metadata: METADATA, domains: DOMAINS, script });
  await page.goto(`${origin}/index.html`);
  await page.locator('.app').waitFor();
  const calls = async (cmd) => (await page.evaluate(() => window.__fake.calls)).filter((c) => c.cmd === cmd).map((c) => c.args);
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
