// What boxes hold fits them: tables keep one row pitch and scroll inside only when taller than
// their box allows, no cell text spills out of its column, and the notice keeps its buttons.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { answerReports, fixture, openApp, useApp } from './harness.mjs';

const app = useApp();

async function settled(page) {
  await page.locator('.app-main .page').first().waitFor();
  await page.waitForFunction(() => document.querySelectorAll('.app-main .data-loading').length === 0);
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
}

// A fallback font with much taller lines for the rouble sign alone, as the window may get one.
const TALL_ROUBLE = `
@font-face { font-family: 'TallRouble'; src: local('DejaVu Sans'); unicode-range: U+20BD; ascent-override: 160%; descent-override: 60%; }
.data-table { font-family: 'TallRouble', -apple-system, BlinkMacSystemFont, 'Segoe UI', Roboto, 'Helvetica Neue', Arial, sans-serif; }`;

const quarterRows = (n, prefix) =>
  Array.from({ length: n }, (_, i) => ({ key: `${prefix} ${i + 1}`, cells: [1_000_000 * (i + 1), null, 2500 * i, 7], total: 1_000_000 * (i + 1) + 2500 * i + 7 }));

describe('fit', () => {
  test('small tables keep one row pitch and do not scroll inside, whichever font draws "₽"', async () => {
    const total = fixture('salesAdv/sales_adv_total.json');
    const answers = {
      sales_adv_total: {
        ...total,
        manager_quarters: { quarters: [1, 2, 3, 4], rows: quarterRows(14, 'Менеджер') },
        brand_quarters: { quarters: [1, 2, 3, 4], rows: quarterRows(12, 'Бренд') },
        network_quarters: { quarters: [1, 2, 3, 4], rows: quarterRows(15, 'Сеть') },
      },
    };
    const { page, context } = await openApp(app, { extraInit: [answerReports, answers], ready: '.app' });
    await page.evaluate((css) => {
      const style = document.createElement('style');
      style.textContent = css;
      document.head.appendChild(style);
    }, TALL_ROUBLE);
    await settled(page);
    const tables = await page.evaluate(() =>
      [...document.querySelectorAll('.app-main .vt-table')].map((t) => {
        const wrap = t.closest('.table-wrap');
        const heights = [...t.tBodies[0].rows].map((r) => r.getBoundingClientRect().height);
        return {
          rows: Number(t.getAttribute('aria-rowcount')) - 1,
          pitches: [...new Set(heights.map((h) => h.toFixed(2)))],
          scrolls: wrap.scrollHeight > wrap.clientHeight,
          tall: wrap.scrollHeight > 0.62 * window.innerHeight,
        };
      }),
    );
    const small = tables.filter((t) => !t.tall);
    assert.deepEqual(small.map((t) => t.rows).sort(), [12, 14, 15]);
    for (const t of small) {
      assert.equal(t.pitches.length, 1, `a table of ${t.rows} rows has rows of ${t.pitches.join(', ')} px`);
      assert.equal(t.scrolls, false, `a table of ${t.rows} rows scrolls inside its box`);
    }
    await context.close();
  });

  // Names: 300 of 20 narrow letters, and a shorter one of wide letters, which is the widest
  // (and sorts first among the pivot's level-2 keys, so it is in view).
  const WIDE = 'Ш'.repeat(15);
  const narrow = (i) => [...i.toString(2).padStart(20, '0')].map((b) => (b === '1' ? 'ї' : 'і')).join('');
  const NAMES = [WIDE, ...Array.from({ length: 300 }, (_, i) => narrow(i + 1))];

  /** Cells of the page's virtual tables whose text reaches past their padding, with by how much. */
  const spills = (page) =>
    page.evaluate(() => {
      const out = [];
      for (const cell of document.querySelectorAll('.app-main .vt-table td, .app-main .vt-table th')) {
        const range = document.createRange();
        range.selectNodeContents(cell);
        const text = range.getBoundingClientRect();
        if (text.width === 0) continue;
        const box = cell.getBoundingClientRect();
        const st = getComputedStyle(cell);
        const left = box.left + parseFloat(st.paddingLeft);
        const right = box.right - parseFloat(st.paddingRight);
        if (text.left < left - 0.5 || text.right > right + 0.5) out.push(`${cell.textContent}: ${Math.round(Math.max(left - text.left, text.right - right))} px`);
      }
      return out;
    });

  test('no cell text overflows its column: wide letters among longer narrow names', async () => {
    const base = fixture('salesAdv/sales_adv_debt.json');
    const row = (client, i) => ({ ...base.client_rows[0], client, client_legal: `ООО «${client}»`, debt: i % 2 ? -1234567.89 : 12.5 });
    const answers = { sales_adv_debt: { ...base, client_rows: NAMES.map(row) } };
    const { page, context } = await openApp(app, { extraInit: [answerReports, answers], ready: '.app' });
    await page.locator('.tab-btn', { hasText: 'Поступления ДС и ДЗ' }).click();
    await settled(page);
    assert.ok((await page.locator('.app-main td', { hasText: WIDE }).count()) > 0, 'the wide name is drawn');
    assert.deepEqual(await spills(page), []);
    await context.close();
  });

  test('no SK pivot cell overflows: wide level-2 names and numbers with fraction digits', async () => {
    // One group, every name in it; sums with up to three fraction digits.
    const sums = [1250000.5, 0.125, 98765.4321, 7, 1000.25, 3.5];
    const sk = NAMES.flatMap((l2, i) => [1, 2, 3, 4].map((quarter) => ({ l1: 'Группа', l2, quarter, sum: sums[(i + quarter) % sums.length] })));
    const answers = { sk12_quarters: { sk1: sk, sk2: sk, sk3: sk } };
    const { page, context } = await openApp(app, { extraInit: [answerReports, answers], ready: '.app' });
    await page.locator('nav button', { hasText: 'SK1/2/3' }).click();
    await settled(page);
    await page.locator('.app-main .sk-group-row').first().click();
    await page.locator('.app-main td', { hasText: WIDE }).first().waitFor();
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    assert.deepEqual(await spills(page), []);
    await context.close();
  });

  test('the data-updated notice keeps both buttons inside its box whatever the run id', async () => {
    const { page, context } = await openApp(app, { ready: '.app' });
    await page.waitForFunction(() => window.__fake.listenerCount('ostrel:data-updated') === 1);
    for (const id of ['7', 'f'.repeat(300), `run-${'0123456789'.repeat(12)} и ещё`]) {
      await page.evaluate((runId) => window.__fake.emit('ostrel:data-updated', runId), id);
      await page.locator('[data-toast="data-updated"]', { hasText: id.slice(-20) }).waitFor();
      const m = await page.evaluate(() => {
        const box = document.querySelector('[data-toast="data-updated"]');
        const b = box.getBoundingClientRect();
        const inside = [...box.querySelectorAll('button')].map((x) => {
          const r = x.getBoundingClientRect();
          return r.width > 0 && r.left >= b.left && r.right <= b.right && r.top >= b.top && r.bottom <= b.bottom;
        });
        return { width: b.width, inside };
      });
      assert.ok(m.width <= 420, `the box is ${m.width} px wide`);
      assert.deepEqual(m.inside, [true, true], `run id of ${id.length} characters`);
    }
    await page.locator('[data-toast="data-updated"] button[aria-label="Закрыть"]').click();
    await page.locator('[data-toast="data-updated"]').waitFor({ state: 'detached' });
    await context.close();
  });
});
