// The Sales Mega tab in headless Chromium, answered with records shaped like the core's.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';
import { NBSP, SHOTS, drawn, fixture, openApp, scrollThrough, useApp } from './harness.mjs';

const mega = (name) => fixture('salesMega', `${name}.json`);

const app = useApp();

const ok = (value, n = 8) => Array.from({ length: n }, () => ({ ok: true, value }));

async function open(script) {
  const { page, context, errors, argsOf } = await openApp(app, { script, ready: '.app' });
  await page.locator('nav button', { hasText: 'Sales Mega' }).click();
  return { page, context, errors, calls: argsOf };
}

async function shot(page, name) {
  if (!SHOTS) return;
  fs.mkdirSync(SHOTS, { recursive: true });
  await page.waitForTimeout(300); // let the charts finish their entry animation
  await page.screenshot({ path: path.join(SHOTS, `${name}.png`) });
  // The report area scrolls by itself: show its end as well.
  await page.locator('.app-main').evaluate((n) => n.scrollTo(0, n.scrollHeight));
  await page.screenshot({ path: path.join(SHOTS, `${name}-end.png`) });
  await page.locator('.app-main').evaluate((n) => n.scrollTo(0, 0));
}

const texts = (loc) => loc.allTextContents();

/**
 * Waits until each command went out with the manager defaults and every section shows its answer:
 * once those requests are out, everything they set (their waiting signs, their answers) is drawn.
 */
async function settled(page, cmds) {
  await page.waitForFunction(
    (cmds) => cmds.every((cmd) => window.__fake.calls.some((c) => c.cmd === cmd && c.args.managers.length === 3)),
    cmds,
  );
  await drawn(page);
  await page.waitForFunction(
    () => document.querySelector('.app-main .page') !== null && document.querySelector('.app-main .data-loading') === null,
  );
}

const MEGA_ORGS = ['ВЕРНАЛ ООО', 'ДЕЛЬВИНАР ООО', 'Вельтор Груп ООО'];
const MANAGERS_2026 = ['Иванов И.', 'Петров П.', 'Сидорова А.'];
const SCOPE = { year: 2026, orgs: MEGA_ORGS, directions: ['Агентский Договор RADO'], managers: MANAGERS_2026, brands: [], mediaTypes: [] };

describe('Sales Mega', () => {
  test('Продажи RADO: key figures, pivots, charts and the command sent', async () => {
    const { page, context, errors, calls } = await open({ sales_mega_total: ok(mega('sales_mega_total')) });
    const main = page.locator('.app-main .page');
    await settled(page, ['sales_mega_total']);
    assert.equal(await main.locator('h2').textContent(), 'Продажи RADO');
    assert.deepEqual(await texts(main.locator('.metric-label')), [
      'Продажи за 2026 год (GROSS)',
      'Сумма пролонгаций в 2026 году (GROSS)',
      'Оплачено продаж 2026 года',
    ]);
    assert.deepEqual(await texts(main.locator('.metric-value')), [
      `48${NBSP}250${NBSP}310 ₽`,
      `6${NBSP}120${NBSP}000 ₽`,
      `31${NBSP}877${NBSP}413 ₽`,
    ]);
    assert.deepEqual(await texts(main.locator('.table-caption')), [
      'По МЕГАм (GROSS)',
      'Продажи по месяцам (GROSS)',
      'Структура продаж по сетям в (GROSS)',
      'По менеджерам (GROSS)',
      'Структура продаж менеджеров по брендам (GROSS)',
      'По брендам (GROSS)',
    ]);
    const network = main.locator('.card', { hasText: 'По МЕГАм' }).locator('tbody tr').nth(1);
    assert.deepEqual(await texts(network.locator('td')), ['МЕГА Химки', `3${NBSP}900${NBSP}000 ₽`, `4${NBSP}100${NBSP}000 ₽`, '', `2${NBSP}800${NBSP}000 ₽`, `10${NBSP}800${NBSP}000 ₽`]);
    await main.locator('canvas').first().waitFor({ state: 'attached' });
    await scrollThrough(page); // charts below the fold are made once they come into view
    await main.locator('canvas').nth(3).waitFor({ state: 'attached' });
    assert.equal(await main.locator('canvas').count(), 4, 'monthly bars, two sunbursts, year on year');

    const sent = (await calls('sales_mega_total')).at(-1);
    assert.deepEqual(Object.keys(sent), ['year', 'priceType', 'orgs', 'directions', 'managers', 'brands', 'mediaTypes']);
    assert.deepEqual(sent, { ...SCOPE, priceType: 'GROSS' });
    await shot(page, 'sales-mega-total');

    await page.locator('.tab-btn', { hasText: 'tab_3' }).click();
    assert.equal(await page.locator('.app-main .page .card p.muted').textContent(), 'В прототипе эта вкладка пустая.');
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('График поступлений ДС и ДЗ: three sections, their arguments, days and date edits', async () => {
    const { page, context, errors, calls } = await open({
      // Answered in turn: before and after the manager defaults arrive, days 30; then the refusal of 400.
      sales_mega_payments: [...ok(mega('sales_mega_payments'), 3), { ok: false, error: 'days must be between 1 and 366' }],
      sales_mega_payment_plan: ok(mega('sales_mega_payment_plan')),
      sales_mega_debt: ok(mega('sales_mega_debt')),
    });
    await page.locator('.tab-btn', { hasText: 'График поступлений ДС и ДЗ' }).click();
    const main = page.locator('.app-main .page');
    await settled(page, ['sales_mega_payments', 'sales_mega_payment_plan', 'sales_mega_debt']);
    assert.equal(await main.locator('h2').textContent(), 'График поступлений ДС и ДЗ');
    assert.deepEqual(await texts(main.locator('.filter-label')), ['Платежи за последние n дней', 'Дебиторская задолженность на']);

    const today = await page.evaluate(() => {
      const d = new Date();
      return new Date(d.getTime() - d.getTimezoneOffset() * 60000).toISOString().slice(0, 10);
    });
    assert.deepEqual((await calls('sales_mega_payments')).at(-1), { days: 7, today: null, ...SCOPE });
    assert.deepEqual((await calls('sales_mega_payment_plan')).at(-1), SCOPE);
    assert.deepEqual((await calls('sales_mega_debt')).at(-1), { date: today, ...SCOPE });

    assert.deepEqual(await texts(main.locator('.table-caption')), [
      'Итого по дням',
      'По клиентам (2)',
      'План/факт поступления ДС от продаж 2025 по месяцам (GROSS)',
      `Просроченная ДЗ на ${today} (2)`,
      `Просроченная ДЗ за мес размещений на ${today}`,
    ]);
    const totals = main.locator('.card', { hasText: 'Итого по дням' });
    assert.deepEqual(await texts(totals.locator('th')), ['Итого', '2026-11-25', '2026-11-26', '2026-11-27', 'Итого']);
    assert.deepEqual(await texts(totals.locator('td')), ['Итого', `150${NBSP}000`, `1${NBSP}250${NBSP}000`, `98${NBSP}001`, `1${NBSP}498${NBSP}001`]);
    assert.deepEqual(await texts(main.locator('.metric-value')), [`2${NBSP}345${NBSP}679 ₽`, `987${NBSP}654 ₽`]);
    const debtRow = main.locator('.card', { hasText: 'Просроченная ДЗ на' }).locator('tbody tr').first();
    assert.equal((await texts(debtRow.locator('td'))).at(-1), `1${NBSP}234${NBSP}567,89 ₽`);
    await shot(page, 'sales-mega-payments');

    // The price type sends nothing on this sub-tab; it renames the plan caption.
    // Report commands only: the automatic update check may come in between on a slow machine.
    const reportCalls = async () => (await page.evaluate(() => window.__fake.calls)).filter((c) => !c.cmd.startsWith('plugin:'));
    const before = (await reportCalls()).length;
    await page.locator('.chip', { hasText: 'NET' }).click();
    await main.locator('.table-caption', { hasText: '(NET)' }).waitFor();
    assert.equal((await reportCalls()).length, before);

    // Days: 30 is sent; 400 goes out too and comes back refused, in the payments box only.
    const days = main.locator('input[type="number"]');
    await days.fill('30');
    await page.waitForFunction(() => window.__fake.calls.some((c) => c.args?.days === 30));
    assert.equal((await calls('sales_mega_payments')).length, 3);
    await days.fill('400');
    await main.locator('.error-box').waitFor();
    assert.equal(await main.locator('.error-box').textContent(), 'days must be between 1 and 366');
    assert.equal((await calls('sales_mega_payments')).at(-1).days, 400);
    assert.equal(await main.locator('canvas').count(), 1, 'the plan chart stays');

    // Date: a new date asks again and names both debt captions.
    await main.locator('input[type="date"]').fill('2026-01-31');
    await main.locator('.table-caption', { hasText: 'Просроченная ДЗ на 2026-01-31 (2)' }).waitFor();
    assert.equal((await calls('sales_mega_debt')).at(-1).date, '2026-01-31');
    await main.locator('.table-caption', { hasText: 'Просроченная ДЗ за мес размещений на 2026-01-31' }).waitFor();
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('the plan card shows a new caption in the frame that shows its new chart', async () => {
    // The plan of another year: other months (other axis labels), so its first frame differs too.
    const plan = mega('sales_mega_payment_plan');
    const older = { leaked_year: 2024, months: plan.months.map((m, i) => ({ ...m, month: m.month.replace('2026', '2025'), paid: m.paid / (i + 2) })) };
    const { page, context, errors } = await openApp(app, {
      script: { sales_mega_payments: ok(mega('sales_mega_payments')), sales_mega_debt: ok(mega('sales_mega_debt')) },
      extraInit: [answerPlanHeld, { now: plan, later: older }],
      ready: '.app',
    });
    await page.locator('nav button', { hasText: 'Sales Mega' }).click();
    await page.locator('.tab-btn', { hasText: 'График поступлений ДС и ДЗ' }).click();
    const card = page.locator('.app-main .card', { hasText: 'План/факт поступления ДС от продаж' });
    await card.locator('canvas').waitFor({ state: 'attached' });
    await card.evaluate((c) => c.scrollIntoView({ block: 'center' }));
    await page.evaluate(recordPlanFrames);
    // The first picture has finished its entry animation: unchanged for 10 frames.
    await page.waitForFunction(() => {
      const last = window.__planFrames.slice(-10);
      return last.length === 10 && last.every((f) => f.pixels === last[0].pixels);
    });
    assert.equal(await card.locator('.table-caption').textContent(), 'План/факт поступления ДС от продаж 2025 по месяцам (GROSS)');

    await page.locator('select.filter-select').selectOption('2025');
    await page.waitForFunction(() => window.__fake.calls.some((c) => c.cmd === 'sales_mega_payment_plan' && c.args.year === 2025));
    // From the last frame painted before the answers are let go.
    const from = await page.evaluate(() => {
      const painted = window.__planFrames.length - 1;
      window.__releasePlan();
      return painted;
    });
    const NEW = 'План/факт поступления ДС от продаж 2024 по месяцам (GROSS)';
    await page.waitForFunction((caption) => window.__planFrames.filter((f) => f.caption === caption).length >= 10, NEW);
    const seen = await page.evaluate((from) => {
      window.__planStop = true;
      return window.__planFrames.slice(from);
    }, from);
    const first = seen.findIndex((f) => f.caption === NEW);
    assert.ok(first > 0, 'frames with the old caption came first');
    const old = seen[0].pixels;
    assert.deepEqual(seen.slice(0, first).filter((f) => f.pixels !== old), [], 'the picture stays until the caption changes');
    const stale = seen.slice(first).filter((f) => f.pixels === old);
    assert.deepEqual(stale.length, 0, `${stale.length} frames show the new caption over the old picture`);
    assert.deepEqual(errors, []);
    await context.close();
  });
});

// Runs in the page after the fake bridge: answers the plan for 2026 at once with `now`; for
// another year holds every answer (`later`) until window.__releasePlan() is called.
function answerPlanHeld({ now, later }) {
  const host = window.__OSTREL_IPC__;
  const next = host.request.bind(host);
  const held = [];
  let open = false;
  window.__releasePlan = () => {
    open = true;
    held.splice(0).forEach((answer) => answer());
  };
  host.request = (text) => {
    const msg = JSON.parse(text);
    if (msg.cmd !== 'sales_mega_payment_plan') return next(text);
    window.__fake.calls.push(msg);
    const env = JSON.stringify({ ok: true, value: msg.args.year === 2026 ? now : later });
    if (msg.args.year === 2026 || open) return Promise.resolve(env);
    return new Promise((r) => held.push(() => r(env)));
  };
}

// In the page: from now on, each frame's plan card caption and a hash of its chart's pixels, as
// the frame is about to be painted, in window.__planFrames (until window.__planStop is set).
function recordPlanFrames() {
  window.__planFrames = [];
  window.__planStop = false;
  const tick = () => {
    if (window.__planStop) return;
    const card = [...document.querySelectorAll('.app-main .card')].find((c) => c.querySelector('.table-caption')?.textContent.startsWith('План/факт'));
    const canvas = card?.querySelector('canvas');
    let pixels = null;
    if (canvas) {
      const px = new Uint32Array(canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data.buffer);
      let h = 0x811c9dc5;
      for (let i = 0; i < px.length; i++) h = Math.imul(h ^ px[i], 16777619);
      pixels = h >>> 0;
    }
    window.__planFrames.push({ caption: card?.querySelector('.table-caption').textContent ?? null, pixels });
    requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
}
