// The two floating boxes stay inside the window whatever their text, at the usual size and at the
// window's minimum: a long text scrolls inside its box, both buttons take a click at their
// centre, and "×" closes the box.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { drawn, openApp, screenshot, until, useApp } from './harness.mjs';

const app = useApp();

const SIZES = [
  { width: 1440, height: 900 },
  { width: 1024, height: 700 }, // the window's minimum
];

const fill = (unit, n) => unit.repeat(Math.ceil(n / unit.length)).slice(0, n);
// A changelog pasted into a release manifest, and the same length without a single break.
const NOTES = fill('- Исправлена выгрузка платежей в CSV; ускорена загрузка таблиц СК3.\n', 6300);
const NOTES_UNBROKEN = fill('release-0.2.12', 6300);
const ERROR = `не удалось разобрать манифест: ${fill('ошибка ', 6300)}`;
// Run ids from a broken or hostile report server.
const RUN_ID = fill('run-42 ', 20_000);
const RUN_ID_UNBROKEN = 'f'.repeat(20_000);

const offer = (body) => ({ ok: true, value: { rid: 1, currentVersion: '0.2.11', version: '0.2.12', date: null, body, rawJson: {} } });

/**
 * Where each shown box and its buttons stand: the box inside the window, each button inside the
 * window and hit at its centre, the end of the text reachable by scrolling the text; and whether
 * the header's update-check button is still hit at its centre.
 */
const measure = (page) =>
  page.evaluate(() => {
    const inWindow = (r) => r.left >= 0 && r.top >= 0 && r.right <= innerWidth && r.bottom <= innerHeight;
    const hit = (el) => {
      const r = el.getBoundingClientRect();
      return inWindow(r) && document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2)?.closest('button') === el;
    };
    const out = { header: hit(document.querySelector('header button')) };
    for (const box of document.querySelectorAll('[data-toast]')) {
      const r = box.getBoundingClientRect();
      const text = box.querySelector(':scope > span');
      text.scrollTop = text.scrollHeight;
      const range = document.createRange();
      range.selectNodeContents(text);
      const rects = range.getClientRects();
      const end = rects[rects.length - 1];
      const area = text.getBoundingClientRect();
      const endShown = end.top >= area.top - 0.5 && end.bottom <= area.bottom + 0.5 && inWindow(end);
      text.scrollTop = 0;
      out[box.dataset.toast] = {
        inside: inWindow(r),
        width: Math.round(r.width),
        top: r.top,
        bottom: r.bottom,
        buttons: [...box.querySelectorAll(':scope > button')].map((b) => [b.textContent, hit(b)]),
        endShown,
      };
    }
    return out;
  });

/** Checks every shown box at both window sizes; `what` names the texts shown. Ends at the minimum. */
async function checkSizes(page, what, expected) {
  for (const size of SIZES) {
    await page.setViewportSize(size);
    await drawn(page);
    const m = await measure(page);
    const at = `${what} at ${size.width}×${size.height}`;
    assert.deepEqual(Object.keys(m).sort(), ['header', ...Object.keys(expected)].sort(), at);
    for (const [kind, buttons] of Object.entries(expected)) {
      const b = m[kind];
      assert.ok(b.inside, `${kind} box ${Math.round(b.top)}…${Math.round(b.bottom)} px lies outside the window: ${at}`);
      assert.ok(b.width <= 420, `${kind} box is ${b.width} px wide: ${at}`);
      assert.deepEqual(b.buttons, buttons.map((name) => [name, true]), `${kind} buttons hit at their centres: ${at}`);
      assert.ok(b.endShown, `the end of the ${kind} text cannot be scrolled into view: ${at}`);
    }
    if (m.update && m['data-updated']) assert.ok(m.update.bottom <= m['data-updated'].top, `the boxes overlap: ${at}`);
    assert.ok(m.header, `the header's update-check button is covered: ${at}`);
    await screenshot(page, `boxes-${what.replace(/\W+/g, '-')}-${size.width}x${size.height}`);
  }
}

/** A real click at the centre of `button` (a locator), as the user makes it. */
async function clickCentre(page, button) {
  const r = await button.evaluate((el) => {
    const b = el.getBoundingClientRect();
    return { x: b.left + b.width / 2, y: b.top + b.height / 2 };
  });
  await page.mouse.click(r.x, r.y);
}

describe('floating boxes', () => {
  test('long release notes, update errors and run ids stay inside the window and every button takes a click', async () => {
    const { page, context, callsOf } = await openApp(app, {
      // The automatic check, 5 s after the gate, offers the update; two manual checks follow.
      script: { 'plugin:updater|check': [offer(NOTES), { ok: false, error: ERROR }, offer(NOTES_UNBROKEN)] },
      ready: '.app',
    });
    const update = page.locator('[data-toast="update"]');
    const notice = page.locator('[data-toast="data-updated"]');
    await update.waitFor();
    assert.equal(await update.locator(':scope > span').textContent(), `Доступна версия 0.2.12 — ${NOTES}`);
    await page.waitForFunction(() => window.__fake.listenerCount('ostrel:data-updated') === 1);

    for (const [what, id] of [
      ['run id of words', RUN_ID],
      ['unbroken run id', RUN_ID_UNBROKEN],
    ]) {
      await page.evaluate((runId) => window.__fake.emit('ostrel:data-updated', runId), id);
      await notice.filter({ hasText: `${id.slice(-20)})` }).waitFor();
      assert.equal(await notice.locator(':scope > span').textContent(), `Данные обновлены на сервере (run_id ${id})`);
      await checkSizes(page, `offer and ${what}`, { update: ['Обновить', '×'], 'data-updated': ['Обновить', '×'] });
    }
    await clickCentre(page, notice.getByRole('button', { name: 'Закрыть' }));
    await notice.waitFor({ state: 'detached' });

    // A manual check that fails with a long text.
    await clickCentre(page, page.locator('header button', { hasText: 'Проверить обновления' }));
    await update.filter({ hasText: 'Ошибка обновления: ' }).waitFor();
    await checkSizes(page, 'update error', { update: ['×'] });
    await clickCentre(page, update.getByRole('button', { name: 'Закрыть' }));
    await update.waitFor({ state: 'detached' });

    // An offer whose notes hold no break; its install button starts the install.
    await clickCentre(page, page.locator('header button', { hasText: 'Проверить обновления' }));
    await update.filter({ hasText: NOTES_UNBROKEN.slice(-20) }).waitFor();
    await checkSizes(page, 'unbroken notes', { update: ['Обновить', '×'] });
    await clickCentre(page, update.getByRole('button', { name: 'Обновить' }));
    await until(async () => (await callsOf('plugin:updater|download_and_install')).length === 1, 'the install started by "Обновить"');

    // The notice's own "Обновить" reloads the page.
    await page.evaluate((runId) => window.__fake.emit('ostrel:data-updated', runId), RUN_ID_UNBROKEN);
    await notice.waitFor();
    await page.evaluate(() => {
      window.__beforeReload = true;
    });
    await clickCentre(page, notice.getByRole('button', { name: 'Обновить' }));
    await until(
      () => page.evaluate(() => !window.__beforeReload && document.querySelector('.app') !== null).catch(() => false),
      'the page loaded again by the notice\'s "Обновить"',
    );
    await context.close();
  });
});
