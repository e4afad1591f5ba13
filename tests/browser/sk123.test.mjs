// The SK1/2/3 tab of the built page (ui/dist) in headless Chromium, with a fake shell bridge.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { fixture, openApp, screenshot, useApp } from './harness.mjs';

const SK12 = fixture('sk123/sk12_quarters.json');
const SK3 = fixture('sk123/sk3_tab2.json');
const N = (s) => s.replaceAll(' ', '\u00a0');

const ORGS = ['ВЕРНАЛ ООО', 'ДЕЛЬВИНАР ООО', 'Вельтор Груп ООО'];
const DIRECTIONS = ['Digital signage', 'BTL', 'Нестандартные проекты (Реклама)', 'Аудиореклама', 'Мобильное приложение', 'Агентский Договор RADO'];

const app = useApp();

const shot = (page, name) => screenshot(page, name, { fullPage: true });

const cells = (rowLocator) => rowLocator.evaluateAll((trs) => trs.map((tr) => [...tr.cells].map((c) => c.textContent)));

test('SK1/2/3: pivots of sk12_quarters, SK3 tables of sk3_tab2, year in captions and arguments', async () => {
  const script = {
    sk12_quarters: [{ ok: true, value: SK12 }],
    sk3_tab2: [{ ok: true, value: SK3 }, { ok: true, value: SK3 }],
  };
  const { page, context, errors, callsOf: calls } = await openApp(app, { script, ready: '.app' });

  // СК1 и СК2
  await page.locator('nav button', { hasText: 'SK1/2/3' }).click();
  const cards = page.locator('[data-page="sk123/sk12"] .card');
  await cards.first().waitFor();
  assert.deepEqual(await page.locator('.table-caption').allTextContents(), [
    '📊 Данные СК1 по кварталам (по агентствам и юрлицам)',
    '📊 Данные СК2 по кварталам (по агентствам и юрлицам)',
    '📊 Данные СК3 по кварталам (по клиентам и юрлицам)',
  ]);
  const sk12 = await calls('sk12_quarters');
  assert.equal(sk12.length, 1);
  assert.deepEqual(Object.keys(sk12[0].args), ['year', 'orgs', 'directions']);
  assert.deepEqual(sk12[0].args, { year: 2026, orgs: ORGS, directions: DIRECTIONS });

  const sk1 = cards.nth(0);
  assert.equal(await sk1.locator('.ms-button').textContent(), 'выбрано: 4▾');
  assert.deepEqual(await sk1.locator('thead th').allTextContents(), ['Агентство', 'ЮрЛ Клиента', '1', '2', '3', '4', 'Итого']);
  // The switch hides BrandLab (total 0) and the rows without an agency.
  assert.deepEqual(await cells(sk1.locator('tbody tr')), [
    ['▸Арго Агентство', '', '0', N('96 000'), '0', '0', N('96 000')],
    ['▸Медиа Плюс', '', N('1 250 000,5'), N('830 000'), N('415 500,25'), N('12 000'), N('2 507 500,75')],
    ['Итого', '', N('1 250 000,5'), N('926 000'), N('415 500,25'), N('12 000'), N('2 603 500,75')],
  ]);
  await sk1.locator('tbody tr', { hasText: 'Медиа Плюс' }).click();
  assert.deepEqual((await cells(sk1.locator('tbody tr'))).slice(1, 5), [
    ['▾Медиа Плюс', '', N('1 250 000,5'), N('830 000'), N('415 500,25'), N('12 000'), N('2 507 500,75')],
    ['', '', '0', '0', '0', N('12 000'), N('12 000')],
    ['', 'АО «Вектор»', '0', '0', N('415 500,25'), '0', N('415 500,25')],
    ['', 'ООО «Ромашка»', N('1 250 000,5'), N('830 000'), '0', '0', N('2 080 000,5')],
  ]);
  assert.equal(await cards.nth(2).locator('.filter-hint').textContent(), '⚠️ Нет данных для выбранных фильтров');
  await shot(page, 'sk123-sk12');

  await sk1.getByLabel('Скрыть нулевые').uncheck();
  assert.deepEqual((await cells(sk1.locator('tbody tr'))).map((r) => r[0]), [
    '▸BrandLab', '▸Арго Агентство', '▾Медиа Плюс', '', '', '', '▸', 'Итого',
  ]);

  // СК3
  await page.locator('.tab-btn', { hasText: 'СК3' }).click();
  const sk3Cards = page.locator('[data-page="sk123/sk3"] .card');
  await sk3Cards.first().waitFor();
  const sk3 = await calls('sk3_tab2');
  assert.deepEqual(Object.keys(sk3[0].args), ['year', 'orgs', 'directions', 'projectSources']);
  assert.deepEqual(sk3[0].args, { year: 2026, orgs: ORGS, directions: DIRECTIONS, projectSources: [] });
  assert.deepEqual(await page.locator('.table-caption').allTextContents(), [
    '📊 СК3 на руки по кварталам за 2026 (по клиентам)',
    '📊 Оплачено СК3 по кварталам за 2026 (по клиентам)',
    '📊 Долг СК3 по кварталам за 2026 (по клиентам)',
  ]);
  assert.deepEqual(await cells(sk3Cards.nth(0).locator('tr')), [
    ['Клиент', '1', '2', '3', 'All'],
    ['Альфа Трейд', N('120 000'), '', N('35 000,5'), N('155 000,5')],
    ['Бета Фуд', '', N('8 000'), '', N('8 000')],
    ['All', N('120 000'), N('8 000'), N('35 000,5'), N('163 000,5')],
  ]);
  assert.deepEqual(await cells(sk3Cards.nth(1).locator('tr')), [
    ['Клиент', '1', '2', '3'],
    ['Альфа Трейд', N('100 000'), '', N('20 000')],
    ['Бета Фуд', '', N('8 000'), ''],
  ]);
  assert.deepEqual(await cells(sk3Cards.nth(2).locator('tr')), [
    ['Клиент', '1', '3', 'All'],
    ['Альфа Трейд', N('20 000'), N('15 000,5'), N('35 000,5')],
    ['All', N('20 000'), N('15 000,5'), N('35 000,5')],
  ]);
  await shot(page, 'sk123-sk3');

  await page.locator('.filterbar select.filter-select').first().selectOption('2025');
  await page.locator('.table-caption', { hasText: 'за 2025' }).first().waitFor();
  assert.deepEqual(await page.locator('.table-caption').allTextContents(), [
    '📊 СК3 на руки по кварталам за 2025 (по клиентам)',
    '📊 Оплачено СК3 по кварталам за 2025 (по клиентам)',
    '📊 Долг СК3 по кварталам за 2025 (по клиентам)',
  ]);
  const sk3Again = await calls('sk3_tab2');
  assert.equal(sk3Again.length, 2);
  assert.equal(sk3Again[1].args.year, 2025);

  // Placeholder sub-tabs send nothing.
  const before = (await page.evaluate(() => window.__fake.calls)).length;
  await page.locator('.tab-btn', { hasText: 'tab4' }).click();
  assert.equal(await page.locator('.page .card p.muted').textContent(), 'В прототипе эта вкладка пустая.');
  const later = (await page.evaluate(() => window.__fake.calls)).slice(before).map((c) => c.cmd);
  assert.ok(!later.includes('sk12_quarters') && !later.includes('sk3_tab2'), `unexpected: ${later}`);

  assert.deepEqual(errors, []);
  await context.close();
});
