// The Sales Adv sub-tabs of the built page in headless Chromium, answered from fixtures.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';
import { NBSP, SHOTS, drawn, fixture, frames, openApp, scrollThrough, until, useApp } from './harness.mjs';

const REPORTS = Object.fromEntries(
  ['sales_adv_total', 'sales_adv_payments', 'sales_adv_payment_plan', 'sales_adv_debt', 'sales_adv_meeting', 'sales_adv_cumulative'].map(
    (cmd) => [cmd, fixture(`salesAdv/${cmd}.json`)],
  ),
);
const ORGS = ['ВЕРНАЛ ООО', 'ДЕЛЬВИНАР ООО', 'Вельтор Груп ООО'];
const DIRECTIONS = ['Digital signage', 'BTL', 'Нестандартные проекты (Реклама)', 'Аудиореклама', 'Мобильное приложение'];

const app = useApp();

// Runs in the page after the shared fake bridge: answers the Sales Adv reports from
// the fixtures and refuses days outside 1..366 with the local engine's text.
function answerSalesAdv(reports) {
  const host = window.__OSTREL_IPC__;
  const next = host.request.bind(host);
  host.request = (text) => {
    const msg = JSON.parse(text);
    if (!(msg.cmd in reports)) return next(text);
    window.__fake.calls.push(msg);
    const { days } = msg.args;
    const env =
      msg.cmd === 'sales_adv_payments' && !(days >= 1 && days <= 366)
        ? { ok: false, error: `invalid days: ${days}` }
        : { ok: true, value: reports[msg.cmd] };
    return new Promise((r) => setTimeout(() => r(JSON.stringify(env)), 20));
  };
}

async function open() {
  const { page, context, logs, argsOf } = await openApp(app, {
    context: { timezoneId: 'Europe/Moscow' },
    // Today is 1 April 2026 on the page: the date inputs start there.
    prepare: (page) => page.clock.setFixedTime(new Date('2026-04-01T10:00:00+03:00')),
    extraInit: [answerSalesAdv, REPORTS],
    ready: '.app',
  });
  const subTab = (name) => page.locator('.tab-btn', { hasText: name }).click();
  const pageErrors = () => logs.filter((l) => l.type === 'pageerror' || l.type === 'error');
  return { page, context, calls: argsOf, subTab, pageErrors };
}

// The report area scrolls inside the window: grow the window to show all of it.
async function shot(page, name) {
  if (!SHOTS) return;
  fs.mkdirSync(SHOTS, { recursive: true });
  const size = page.viewportSize();
  const extra = await page.locator('.app-main').evaluate((el) => el.scrollHeight - el.clientHeight);
  await page.setViewportSize({ width: size.width, height: size.height + Math.max(0, extra) });
  await page.screenshot({ path: path.join(SHOTS, `${name}.png`) });
  await page.setViewportSize(size);
}

// In the page: a hash of each report chart's pixels, in document order.
function chartPixels() {
  return [...document.querySelectorAll('.app-main canvas')].map((c) => {
    const px = new Uint32Array(c.getContext('2d').getImageData(0, 0, c.width, c.height).data.buffer);
    let h = 0x811c9dc5;
    for (let i = 0; i < px.length; i++) h = Math.imul(h ^ px[i], 16777619);
    return `${c.width}x${c.height}:${h >>> 0}`;
  });
}

// In the page: the middle, in window coordinates, of the pixels of colour `rgb` in the lowest
// 30 pixels of the chart (its legend), or null.
function legendEntry({ chart, rgb }) {
  const c = document.querySelectorAll('.app-main canvas')[chart];
  const box = c.getBoundingClientRect();
  const scale = c.width / box.width;
  const band = Math.round(30 * scale);
  const px = c.getContext('2d').getImageData(0, c.height - band, c.width, band).data;
  let n = 0;
  let sx = 0;
  let sy = 0;
  for (let i = 0; i < px.length; i += 4) {
    if (px[i] !== rgb[0] || px[i + 1] !== rgb[1] || px[i + 2] !== rgb[2]) continue;
    n++;
    sx += (i / 4) % c.width;
    sy += Math.floor(i / 4 / c.width);
  }
  return n === 0 ? null : { x: box.left + sx / n / scale, y: box.top + (c.height - band + sy / n) / scale };
}

const cellTexts = (locator) => locator.evaluateAll((els) => els.map((e) => e.textContent));
const rub = (digits) => `${digits.replace(/ /g, NBSP)} ₽`;

describe('Sales Adv', () => {
  test('total: key figures, captions and pivots for the filter value sent', async () => {
    const { page, context, calls, pageErrors } = await open();
    const main = page.locator('.app-main');
    await main.locator('.metric-value').first().waitFor();
    assert.equal(await main.locator('h2').textContent(), 'Продажи РЕКЛАМЫ — 2026');
    assert.deepEqual(await cellTexts(main.locator('.metric-label')), ['Продажи за 2026 год (GROSS)', 'Оплачено продаж 2026 года']);
    assert.deepEqual(await cellTexts(main.locator('.metric-value')), [rub('123 456 790'), rub('98 765 432')]);
    assert.deepEqual(await cellTexts(main.locator('.table-caption')), [
      'Продажи по месяцам (GROSS)',
      'Структура продаж по сетям в (GROSS)',
      'По менеджерам (GROSS)',
      'Структура продаж менеджеров по брендам (GROSS)',
      'По брендам (GROSS)',
      'Выручка по сетям (GROSS)',
    ]);
    // The charts in view are made at once, those below the fold only once they come into view.
    await main.locator('canvas').nth(1).waitFor({ state: 'attached' });
    await frames(page, 10);
    assert.equal(await main.locator('canvas').count(), 2);
    await scrollThrough(page);
    await main.locator('canvas').nth(3).waitFor({ state: 'attached' });
    assert.equal(await main.locator('canvas').count(), 4);
    const managers = main.locator('.card', { hasText: 'По менеджерам' });
    assert.deepEqual(await cellTexts(managers.locator('th')), ['Менеджер', '1', '2', '3', '4', 'Итого']);
    assert.equal(await managers.locator('tbody tr').count(), 3);

    // The latest request carries the filter value in force, keys in the command's order.
    await page.waitForFunction(() => document.querySelectorAll('.ms-button').length > 0);
    const last = (await calls('sales_adv_total')).at(-1);
    assert.deepEqual(Object.keys(last), ['year', 'priceType', 'orgs', 'directions', 'managers', 'brands', 'mediaTypes']);
    assert.deepEqual([last.year, last.priceType, last.orgs, last.directions], [2026, 'GROSS', ORGS, DIRECTIONS]);

    await page.locator('.chip', { hasText: /^NET$/ }).click();
    await main.locator('.metric-label', { hasText: 'Продажи за 2026 год (NET)' }).waitFor();
    assert.equal((await calls('sales_adv_total')).at(-1).priceType, 'NET');
    await shot(page, 'sales-adv-total');
    assert.deepEqual(pageErrors(), []);
    await context.close();
  });

  // The total page with all four of its charts drawn, those below the fold too.
  async function openTotalDrawn() {
    const opened = await open();
    const { page } = opened;
    const main = page.locator('.app-main');
    // Once the filter's lists have come in, the request in force is the last one.
    await page.waitForFunction(() => document.querySelectorAll('.ms-button').length > 0);
    await page.waitForFunction(() => document.querySelectorAll('.app-main canvas').length >= 2 && !document.querySelector('.app-main .data-loading'));
    await scrollThrough(page);
    await main.locator('canvas').nth(3).waitFor({ state: 'attached' });
    return { ...opened, main };
  }

  test('total shown again with the same answer takes its charts back as they were drawn', async () => {
    const { page, context, subTab, pageErrors, main } = await openTotalDrawn();
    const marks = () => [...document.querySelectorAll('.app-main canvas')].map((c) => c.dataset.mark ?? 'new');
    await page.evaluate(() => document.querySelectorAll('.app-main canvas').forEach((c) => (c.dataset.mark = 'before')));
    assert.deepEqual(await page.evaluate(marks), ['before', 'before', 'before', 'before']);
    await subTab('СК1 и СК2');
    await page.waitForFunction(() => !document.querySelector('.app-main canvas'));
    await subTab('Total');
    await main.locator('canvas').nth(3).waitFor({ state: 'attached' });
    assert.deepEqual(await page.evaluate(marks), ['before', 'before', 'before', 'before']);
    assert.deepEqual(pageErrors(), []);
    await context.close();
  });

  test('a chart the user changed looks as first drawn when the total is shown again', async () => {
    const { page, context, subTab, pageErrors, main } = await openTotalDrawn();
    const drawn = await page.evaluate(chartPixels);
    const away = {
      'another sub-tab': async () => {
        await subTab('СК1 и СК2');
        await page.waitForFunction(() => !document.querySelector('.app-main canvas'));
        await subTab('Total');
      },
      'NET and back to GROSS': async () => {
        await page.locator('.chip', { hasText: /^NET$/ }).click();
        await main.locator('.table-caption', { hasText: 'Продажи по месяцам (NET)' }).waitFor();
        await main.locator('canvas').nth(1).waitFor({ state: 'attached' });
        await page.locator('.chip', { hasText: /^GROSS$/ }).click();
        await main.locator('.table-caption', { hasText: 'Продажи по месяцам (GROSS)' }).waitFor();
      },
    };
    for (const [way, leave] of Object.entries(away)) {
      // "Оплачено" switched off in the monthly chart's legend; the network sunburst drilled into.
      const entry = await page.evaluate(legendEntry, { chart: 0, rgb: [0x2e, 0x86, 0xab] });
      assert.ok(entry, 'the legend entry "Оплачено" is drawn');
      await page.mouse.click(entry.x, entry.y);
      const sunburst = await main.locator('canvas').nth(1).boundingBox();
      await page.mouse.click(sunburst.x + sunburst.width / 2, sunburst.y + sunburst.height / 2 - 55);
      await until(async () => {
        const now = await page.evaluate(chartPixels);
        return now[0] !== drawn[0] && now[1] !== drawn[1];
      }, 'the legend click and the drill-down to change both charts');
      await page.evaluate(() => document.querySelectorAll('.app-main canvas').forEach((c) => (c.dataset.mark = 'before')));

      await leave();
      await main.locator('canvas').nth(1).waitFor({ state: 'attached' });
      await scrollThrough(page);
      await main.locator('canvas').nth(3).waitFor({ state: 'attached' });
      await frames(page, 2);
      assert.deepEqual(await page.evaluate(chartPixels), drawn, `after ${way}: the charts look as first drawn`);
      // Only the charts the user changed are made anew; the others are taken back.
      assert.deepEqual(
        await page.evaluate(() => [...document.querySelectorAll('.app-main canvas')].map((c) => c.dataset.mark ?? 'new')),
        ['new', 'new', 'before', 'before'],
        `after ${way}`,
      );
    }
    assert.deepEqual(pageErrors(), []);
    await context.close();
  });

  test('while the first report is computed, charts drawn out of sight warm the page up and leave nothing behind', async () => {
    // Counts the canvases ever put into the document outside the report area.
    const countHidden = () => {
      window.__hiddenCanvases = 0;
      new MutationObserver((records) => {
        for (const r of records) {
          for (const n of r.addedNodes) {
            if (!(n instanceof Element)) continue;
            const found = n.matches('canvas') ? [n] : [...n.querySelectorAll('canvas')];
            window.__hiddenCanvases += found.filter((c) => !c.closest('.app-main')).length;
          }
        }
      }).observe(document, { childList: true, subtree: true });
    };
    const { page, context, uncaught } = await openApp(app, { script: { sales_adv_total: ['hold'] }, extraInit: [countHidden, null], ready: '.app' });
    await page.waitForFunction(() => window.__hiddenCanvases >= 2 && document.querySelector('body > [aria-hidden="true"]') === null);
    assert.equal(await page.locator('canvas').count(), 0, 'nothing of the warm-up is left while the answer is awaited');
    await page.evaluate((value) => window.__fake.release('sales_adv_total', { ok: true, value }), REPORTS.sales_adv_total);
    const main = page.locator('.app-main');
    await main.locator('canvas').nth(1).waitFor({ state: 'attached' });
    await scrollThrough(page);
    await main.locator('canvas').nth(3).waitFor({ state: 'attached' });
    assert.equal(await page.locator('canvas').count(), 4);
    assert.deepEqual(await cellTexts(main.locator('.metric-value')), [rub('123 456 790'), rub('98 765 432')]);
    assert.deepEqual(uncaught, []);
    await context.close();
  });

  test('payments: pivot, plan card and receivables request on their own inputs', async () => {
    const { page, context, calls, subTab, pageErrors } = await open();
    await subTab('Поступления ДС и ДЗ');
    const main = page.locator('.app-main');
    await main.locator('.card', { hasText: 'Итого по дням' }).waitFor();
    await main.locator('.metric-value').first().waitFor();
    await main.locator('canvas').waitFor();
    assert.equal(await main.locator('h2').textContent(), 'Поступления ДС и ДЗ');

    assert.deepEqual(await calls('sales_adv_payments'), [{ days: 7, today: null, orgs: ORGS, directions: DIRECTIONS }]);
    assert.deepEqual(await calls('sales_adv_payment_plan'), [{ orgs: ORGS, directions: DIRECTIONS }]);
    assert.deepEqual(await calls('sales_adv_debt'), [{ date: '2026-04-01', orgs: ORGS, directions: DIRECTIONS }]);

    const daily = main.locator('.card', { hasText: 'Итого по дням' });
    assert.deepEqual(await cellTexts(daily.locator('th')), ['Итого', '2026-03-26', '2026-03-27', '2026-03-30', '2026-03-31', '2026-04-01', 'Итого']);
    const g = (s) => s.replace(/ /g, NBSP);
    assert.deepEqual(await cellTexts(daily.locator('td')), ['Итого', g('150 000'), g('1 234 568'), g('30 000'), g('20 000'), g('100 000'), g('1 534 568')]);
    const clients = main.locator('.card', { hasText: 'По клиентам' });
    assert.equal(await clients.locator('.table-caption').textContent(), 'По клиентам (3)');
    assert.deepEqual(await cellTexts(clients.locator('tbody tr').nth(1).locator('td')), ['ДЕЛЬВИНАР ООО', 'BTL', 'Василёк АО', '0', g('1 234 568'), '0', '0', '0', g('1 234 568')]);

    assert.deepEqual(await cellTexts(main.locator('.metric-label')), ['Задолженность агентств', 'Задолженность клиентов']);
    assert.deepEqual(await cellTexts(main.locator('.metric-value')), [rub('965 001'), rub('56 789')]);
    const debtCaptions = () => cellTexts(main.locator('.card .table-caption').filter({ hasText: 'Просроченная' }));
    assert.deepEqual(await debtCaptions(), ['Просроченная ДЗ агентств на 2026-04-01 (2)', 'Просроченная ДЗ на 2026-04-01 прямые продажи (1)']);
    const agencyRow = main.locator('.card', { hasText: 'Просроченная ДЗ агентств' }).locator('tbody tr').first();
    assert.equal(await agencyRow.locator('td').nth(1).textContent(), 'https://crm.example/deal/З-101/С-77');
    assert.equal(await agencyRow.locator('td.num').textContent(), rub('845 000,50'));
    await shot(page, 'sales-adv-payments');

    // 0 counts as 1 day; 500 goes out as typed and only the pivot shows the refusal.
    const days = main.locator('input[type=number]');
    await days.fill('0');
    assert.equal(await days.inputValue(), '1');
    await days.fill('500');
    await main.locator('.error-box').waitFor();
    assert.equal(await main.locator('.error-box').textContent(), 'invalid days: 500');
    assert.deepEqual((await calls('sales_adv_payments')).map((a) => a.days), [7, 1, 500]);
    assert.equal(await main.locator('canvas').count(), 1);
    assert.equal(await main.locator('.metric-value').count(), 2);
    assert.equal((await calls('sales_adv_payment_plan')).length, 1);
    assert.equal((await calls('sales_adv_debt')).length, 1);

    // Clearing the date keeps the previous one; a new date asks the receivables only.
    const date = main.locator('input[type=date]');
    await date.fill('');
    assert.equal(await date.inputValue(), '2026-04-01');
    await date.fill('2026-03-15');
    await main.locator('.table-caption', { hasText: 'Просроченная ДЗ агентств на 2026-03-15 (2)' }).waitFor();
    assert.deepEqual((await calls('sales_adv_debt')).map((a) => a.date), ['2026-04-01', '2026-03-15']);
    assert.equal((await calls('sales_adv_payments')).length, 3);

    // An organisation deselected in the filter bar reaches all three sections.
    await page.locator('.chip-group', { hasText: 'Организация' }).locator('.chip', { hasText: 'ДЕЛЬВИНАР ООО' }).click();
    await page.waitForFunction(() => window.__fake.calls.filter((c) => c.cmd === 'sales_adv_debt').length === 3);
    const orgs = ['ВЕРНАЛ ООО', 'Вельтор Груп ООО'];
    assert.deepEqual((await calls('sales_adv_payments')).at(-1), { days: 500, today: null, orgs, directions: DIRECTIONS });
    assert.deepEqual((await calls('sales_adv_payment_plan')).at(-1), { orgs, directions: DIRECTIONS });
    assert.deepEqual((await calls('sales_adv_debt')).at(-1), { date: '2026-03-15', orgs, directions: DIRECTIONS });
    assert.deepEqual(pageErrors(), []);
    await context.close();
  });

  test('meeting, Q2 and СК1 и СК2 sub-tabs', async () => {
    const { page, context, calls, subTab, pageErrors } = await open();
    const main = page.locator('.app-main');
    await subTab('Собрание: текущий квартал');
    await main.locator('.cumulative-caption').waitFor();
    assert.equal(await main.locator('h2').textContent(), 'Данные к собранию текущий квартал');
    assert.equal(await main.locator('.filter-hint').textContent(), 'квартал выводится из даты: Q2 · год зафиксирован 2026 (dash:991)');
    assert.deepEqual(await calls('sales_adv_meeting'), [{ date: '2026-04-01', year: 2026, quarter: 2 }]);
    assert.deepEqual(await calls('sales_adv_cumulative'), [{ year: 2026 }]);
    assert.equal(
      await main.locator('.cumulative-caption').textContent(),
      `01.04.2026: ${rub('24 619 388')} · год назад: ${rub('21 614 059')} · Δ +${rub('3 005 329')} (13.9%)`,
    );
    assert.equal(await main.locator('.cumulative-caption span').getAttribute('style'), 'color: green;');
    assert.deepEqual(await cellTexts(main.locator('.table-caption')), ['Команда Север', 'Команда Юг']);
    assert.equal(await main.locator('table').count(), 3);
    assert.equal(await main.locator('th').nth(2).textContent(), 'Стоимость NET 2025');
    const deltas = main.locator('tbody td:nth-child(4)');
    assert.deepEqual(await cellTexts(deltas), ['20.0%', '-20.0%', 'inf%', '0.0%', '20.0%']);
    assert.deepEqual(await deltas.evaluateAll((els) => els.map((e) => e.style.color)), ['green', 'red', 'green', '', 'green']);
    await shot(page, 'sales-adv-meeting');

    // A date of 2025 still asks for 2026; before every 2026 day there is no current point.
    await main.locator('input[type=date]').fill('2025-11-05');
    await main.locator('.filter-hint', { hasText: 'Q4' }).waitFor();
    await page.waitForFunction(() => window.__fake.calls.filter((c) => c.cmd === 'sales_adv_meeting').length === 2);
    await main.locator('table').first().waitFor();
    assert.deepEqual((await calls('sales_adv_meeting')).at(-1), { date: '2025-11-05', year: 2026, quarter: 4 });
    assert.equal(await main.locator('.cumulative-caption').count(), 0);

    await subTab('Собрание Q2');
    await main.locator('table').first().waitFor();
    assert.equal(await main.locator('h2').textContent(), 'Данные к собранию Q2');
    // The same arguments as the meeting page's first request: answered by the request cache.
    assert.equal((await calls('sales_adv_meeting')).length, 2);
    assert.equal(await main.locator('canvas').count(), 0);
    await main.locator('select.filter-select').selectOption('3');
    const year = main.locator('input[type=number]');
    await year.fill('2');
    assert.equal(await year.inputValue(), '2020');
    await year.press('ArrowUp');
    assert.equal(await year.inputValue(), '2021');
    await main.locator('th', { hasText: 'Стоимость NET 2020' }).first().waitFor();
    const q2 = (await calls('sales_adv_meeting')).slice(2);
    assert.deepEqual(q2, [
      { date: '2026-04-01', year: 2026, quarter: 3 },
      { date: '2026-04-01', year: 2020, quarter: 3 },
      { date: '2026-04-01', year: 2021, quarter: 3 },
    ]);
    await shot(page, 'sales-adv-q2');

    const before = (await page.evaluate(() => window.__fake.calls)).length;
    await subTab('СК1 и СК2');
    await main.locator('h2', { hasText: 'СК1 и СК2' }).waitFor();
    assert.equal(await main.locator('.card').textContent(), 'В прототипе вкладка полностью закомментирована (dash:1099-1137) — пустая.');
    await drawn(page);
    const after = (await page.evaluate(() => window.__fake.calls)).slice(before);
    assert.deepEqual(after.filter((c) => c.cmd.startsWith('sales_adv')), []);
    assert.deepEqual(pageErrors(), []);
    await context.close();
  });
});
