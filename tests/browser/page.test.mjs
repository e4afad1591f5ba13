// The built page (ui/dist) in headless Chromium, with a fake shell bridge.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { ENGINE, NBSP, drawn, openApp, screenshot, until, useApp } from './harness.mjs';

const app = useApp();

async function open({ script = {}, clock = false, holdScript = false } = {}) {
  return openApp(app, {
    script,
    prepare: async (page) => {
      if (clock) await page.clock.install();
      if (holdScript) await page.route('**/assets/index-CIxk3jxw.js', () => {});
    },
    // A held module script also holds DOMContentLoaded, so only wait for the document itself then.
    waitUntil: holdScript ? 'commit' : 'load',
    ready: holdScript ? '#root > div' : undefined,
  });
}

const shot = screenshot;
// WebDriver has no control of the page's clock and no request routes: under WebKit these tests
// are left out (run-webkit.mjs names them), not counted as skipped.
const clockTest = ENGINE === 'webkit' ? () => {} : test;

const activeSubTab = (page) => page.locator('.tab-active').textContent();

describe('start-up gate', () => {
  test('passes: header with version and source badge, five tabs, no page errors', async () => {
    const { page, context, logs, calls } = await open();
    await page.locator('.app').waitFor();
    await page.getByTestId('version').waitFor();
    assert.equal(await page.getByTestId('version').textContent(), 'v0.2.11');
    const badge = await page.getByTestId('source-badge').textContent();
    assert.equal(badge, `🟢duckdb_local12${NBSP}345 rows`);
    const tabs = await page.locator('nav button').allTextContents();
    assert.deepEqual(tabs, ['📊Sales Adv', '🏢Sales Mega', '\u{1F6E0}Sales Eqt', '🔢SK1/2/3', '💳Payments']);
    assert.equal(await activeSubTab(page), 'Total');
    const cmds = (await calls()).map((c) => c.cmd);
    assert.equal(cmds.filter((c) => c === 'metadata').length, 1, 'the header reuses the cached metadata');
    assert.ok(cmds.includes('plugin:app|version'));
    const listen = (await calls()).find((c) => c.cmd === 'plugin:event|listen');
    assert.deepEqual(listen.args.event, 'ostrel:data-updated');
    assert.deepEqual(listen.args.target, { kind: 'Any' });
    assert.equal(typeof listen.args.handler.__channel, 'number');
    assert.deepEqual(logs.filter((l) => l.type === 'pageerror' || l.type === 'error'), []);
    await shot(page, 'app-header-tabs');
    await context.close();
  });

  test('fails with the cleaned text, then retries', async () => {
    const raw = 'error sending request for url (http://10.20.30.40:8030/api/v1/metadata):\n  connection refused by 10.20.30.40:8030';
    const { page, context, logs, calls } = await open({ script: { metadata: [{ ok: false, error: raw }] } });
    await page.locator('.splash-error-text').waitFor();
    assert.equal(await page.locator('.splash-error-title').textContent(), 'Нет подключения к серверу');
    assert.equal(
      await page.locator('.splash-error-text').textContent(),
      'error sending request for url (сервер): connection refused by сервер',
    );
    assert.equal(
      await page.locator('.splash-error-hint').textContent(),
      'Проверьте подключение к офисной сети (VPN) и нажмите «Повторить».',
    );
    assert.ok(logs.some((l) => l.type === 'error' && l.text.startsWith('[gate] metadata failed:')));
    await shot(page, 'splash-error');
    await page.getByRole('button', { name: 'Повторить' }).click();
    await page.locator('.app').waitFor();
    assert.equal((await calls()).filter((c) => c.cmd === 'metadata').length, 2);
    await context.close();
  });

  clockTest('gives up after 10 s with the time-out text; the static splash matches the drawn one', async () => {
    const { page, context } = await open({ script: { metadata: ['hold'] }, clock: true });
    await page.locator('.splash-status').waitFor();
    const drawn = await page.screenshot({ animations: 'disabled' });
    await shot(page, 'splash');
    // The installed clock also moves with real time, so leave a margin below 10 s.
    await page.clock.runFor(8_000);
    assert.equal(await page.locator('.splash-error-text').count(), 0);
    await page.clock.runFor(2_500);
    await page.locator('.splash-error-text').waitFor();
    assert.equal(await page.locator('.splash-error-text').textContent(), 'Error: Сервер не отвечает (тайм-аут 10 с)');
    await context.close();

    const still = await open({ holdScript: true });
    assert.equal(await still.page.locator('#root').textContent(), 'Ostrel DesktopЗагрузка данных…');
    const statik = await still.page.screenshot({ animations: 'disabled' });
    await shot(still.page, 'splash-static');
    assert.ok(drawn.equals(statik), 'the static splash looks exactly like the drawn one');
    await still.context.close();
  });
});

describe('navigation and filters', () => {
  test('sub-tab choice follows across tabs; Payments keeps its own value and bar', async () => {
    const { page, context, calls } = await open();
    await page.locator('.app').waitFor();
    const tab = (name) => page.locator('nav button', { hasText: name }).click();
    await tab('Sales Mega');
    assert.equal(await activeSubTab(page), 'Продажи RADO');
    await tab('Sales Eqt');
    assert.equal(await activeSubTab(page), 'Продажи Total');
    await page.locator('.tab-btn', { hasText: 'График поступлений ДС и ДЗ' }).click();
    // The payments sub-tab gets the Total sub-tab's value (its defaults: year 2025) as tab1Filter.
    assert.equal(await page.locator('[data-tab1-year]').getAttribute('data-tab1-year'), '2025');
    await tab('Sales Adv');
    assert.equal(await activeSubTab(page), 'Поступления ДС и ДЗ');
    assert.equal(await page.locator('.filter-hint').first().textContent(), 'на этой вкладке не применяется (dash:766, year=None)');

    // The two Sales Mega report sub-tabs share a configuration but keep two values.
    await tab('Sales Mega');
    assert.equal(await activeSubTab(page), 'График поступлений ДС и ДЗ');
    await page.locator('.tab-btn', { hasText: 'Продажи RADO' }).click();
    await page.locator('.chip', { hasText: 'NET' }).click();
    assert.equal(await page.locator('.chip-active', { hasText: /^(NET|GROSS)$/ }).textContent(), 'NET');
    await page.locator('.tab-btn', { hasText: 'График поступлений ДС и ДЗ' }).click();
    assert.equal(await page.locator('.chip-active', { hasText: /^(NET|GROSS)$/ }).textContent(), 'GROSS');
    await page.locator('.tab-btn', { hasText: 'Продажи RADO' }).click();
    assert.equal(await page.locator('.chip-active', { hasText: /^(NET|GROSS)$/ }).textContent(), 'NET');

    await tab('SK1/2/3');
    assert.equal(await activeSubTab(page), 'СК1 и СК2');
    await page.locator('.tab-btn', { hasText: 'СК3' }).click();
    await tab('Payments');
    assert.equal(await activeSubTab(page), 'СК3');
    assert.equal(await page.locator('.filterbar').count(), 0);
    assert.equal(await page.locator('[data-page]').getAttribute('data-page'), 'payments/sk12');

    // A change on the first Payments sub-tab reaches the page on every sub-tab.
    await page.locator('.tab-btn', { hasText: 'СК1 и СК2' }).click();
    await page.locator('.chip-group', { hasText: 'Организации' }).locator('.chip', { hasText: 'ДЕЛЬВИНАР ООО' }).click();
    await page.locator('.tab-btn', { hasText: 'tab4' }).click();
    await page.waitForFunction(() => window.__fake.calls.filter((c) => c.cmd === 'payments_plan_fact').length === 2);
    assert.deepEqual((await calls()).filter((c) => c.cmd === 'payments_plan_fact').at(-1).args.orgs, ['ВЕРНАЛ ООО', 'Вельтор Груп ООО']);
    await context.close();
  });

  test('filter changes send the expected filter_domain arguments; Sales Mega managers follow the domain', async () => {
    const { page, context, calls } = await open();
    await page.locator('.filterbar').waitFor();
    const domainCalls = async (column) =>
      (await calls()).filter((c) => c.cmd === 'filter_domain' && c.args.column === column).map((c) => c.args);

    await page.locator('select.filter-select').selectOption('2024');
    await page.waitForFunction(() => window.__fake.calls.some((c) => c.cmd === 'filter_domain' && JSON.stringify(c.args).includes('"eq":2024')));
    const managers = await domainCalls('Менеджер');
    assert.deepEqual(managers.at(-1), {
      table: 'enriched_clients',
      column: 'Менеджер',
      conds: [
        { col: 'год', eq: 2024 },
        { col: 'Организация', in: ['ВЕРНАЛ ООО', 'ДЕЛЬВИНАР ООО', 'Вельтор Груп ООО'] },
        {
          col: 'Направление деятельности',
          in: ['Digital signage', 'BTL', 'Нестандартные проекты (Реклама)', 'Аудиореклама', 'Мобильное приложение', 'Агентский Договор RADO'],
        },
      ],
    });
    // Directions deselected in turn: the media-type condition follows, down to an empty list.
    const directions = page.locator('.chip-group', { hasText: 'Направление деятельности' });
    for (const name of ['BTL', 'Digital signage', 'Нестандартные проекты (Реклама)', 'Аудиореклама', 'Мобильное приложение']) {
      await directions.locator('.chip', { hasText: name }).click();
    }
    await page.waitForFunction(() =>
      window.__fake.calls.some((c) => c.cmd === 'filter_domain' && c.args.column === 'Вид медиа' && c.args.conds[0].in.length === 0),
    );
    assert.equal(await directions.locator('.filter-hint').textContent(), 'все');
    assert.deepEqual((await domainCalls('Вид медиа')).at(-1).conds, [{ col: 'Направление деятельности', in: [] }]);

    await page.locator('nav button', { hasText: 'Sales Mega' }).click();
    const msButton = page.locator('.ms', { hasText: 'Менеджер' }).locator('.ms-button');
    await page.waitForFunction(() => document.querySelector('.ms-button')?.textContent?.startsWith('выбрано: 3'));
    assert.equal(await msButton.textContent(), 'выбрано: 3▾');
    await page.locator('select.filter-select').selectOption('2025');
    await page.waitForFunction(() => document.querySelector('.ms-button')?.textContent?.startsWith('выбрано: 2'));
    await context.close();
  });

  test('the multi-select opens with focus on its search and closes on an outside press', async () => {
    const { page, context } = await open();
    await page.locator('.filterbar').waitFor();
    const brands = page.locator('.ms', { hasText: 'Бренд' });
    await page.waitForFunction(() => [...document.querySelectorAll('.ms-button')].some((b) => b.textContent === 'все (4)▾'));
    await brands.locator('.ms-button').click();
    await brands.locator('.ms-panel').waitFor();
    assert.equal(await page.evaluate(() => document.activeElement?.className), 'ms-search');
    assert.equal(await brands.locator('.ms-search').getAttribute('placeholder'), 'поиск… (4)');
    await brands.locator('.ms-item', { hasText: 'Гамма' }).locator('input').check();
    assert.equal(await brands.locator('.ms-button').textContent(), 'выбрано: 1▴');
    // The ticked box now has the focus in both engines. Playwright's text insertion in Chromium
    // lands in the search anyway, which real keys would not, so the search is clicked first.
    await brands.locator('.ms-search').click();
    await page.keyboard.type('ал');
    assert.equal(await brands.locator('.ms-search').getAttribute('placeholder'), 'поиск… (1)');
    await shot(page, 'multiselect-open');
    await page.mouse.click(900, 700);
    assert.equal(await brands.locator('.ms-panel').count(), 0);
    await context.close();
  });
});

describe('notices', () => {
  test('data-updated notice and update status box show at once', async () => {
    const update = { rid: 1, currentVersion: '0.2.11', version: '0.2.12', date: null, body: 'Исправления', rawJson: {} };
    const { page, context } = await open({ script: { 'plugin:updater|check': [{ ok: true, value: update }] } });
    await page.locator('.app').waitFor();
    await page.waitForFunction(() => window.__fake.listenerCount('ostrel:data-updated') === 1);
    await page.evaluate(() => window.__fake.emit('ostrel:data-updated', 'run-41'));
    await page.evaluate(() => window.__fake.emit('ostrel:data-updated', 'run-42'));
    // The automatic check, 5 s after the gate, finds the update: a manual one could be followed
    // by the automatic one, which fails here and would take the box away again.
    const data = page.locator('[data-toast="data-updated"]');
    const upd = page.locator('[data-toast="update"]');
    await upd.waitFor();
    assert.equal(await data.locator('span').first().textContent(), 'Данные обновлены на сервере (run_id run-42)');
    assert.equal(await upd.locator('span').first().textContent(), 'Доступна версия 0.2.12 — Исправления');
    const [a, b] = [await data.boundingBox(), await upd.boundingBox()];
    assert.equal(Math.round(900 - (a.y + a.height)), 24);
    assert.equal(Math.round(900 - (b.y + b.height)), 88);
    assert.ok(b.y + b.height <= a.y, 'the boxes do not overlap');
    await shot(page, 'toasts');
    await data.getByRole('button', { name: 'Закрыть' }).click();
    assert.equal(await data.count(), 0);
    await page.evaluate(() => window.__fake.emit('ostrel:data-updated', 'run-43'));
    await data.waitFor();
    await context.close();
  });

  // A right-to-left override never closed: unisolated, it turns "cd)" round to ")dc".
  const MARKED = 'ab\u202ecd';
  const ISOLATES = [
    {
      name: 'a run id with direction marks cannot reorder the data-updated sentence',
      script: {},
      show: (page) => page.evaluate((id) => window.__fake.emit('ostrel:data-updated', id), MARKED),
      message: '[data-toast="data-updated"] span',
      text: `Данные обновлены на сервере (run_id ${MARKED})`,
      after: ')',
    },
    {
      // Offered by the automatic check, 5 s after the gate.
      name: 'an offered version with direction marks cannot reorder the update offer',
      script: { 'plugin:updater|check': [{ ok: true, value: { rid: 1, currentVersion: '0.2.11', version: MARKED, date: null, body: 'Исправления', rawJson: {} } }] },
      show: () => {},
      message: '[data-toast="update"] > span',
      text: `Доступна версия ${MARKED} — Исправления`,
      after: '—',
    },
  ];
  for (const c of ISOLATES) {
    test(c.name, async () => {
      const { page, context } = await open({ script: c.script });
      await page.locator('.app').waitFor();
      await page.waitForFunction(() => window.__fake.listenerCount('ostrel:data-updated') === 1);
      await c.show(page);
      await page.locator(c.message).waitFor();
      // The boxes of the marked text's letters and of the first character written after it.
      const seen = await page.evaluate(({ sel, id, after }) => {
        const span = document.querySelector(sel);
        const chars = [];
        const walker = document.createTreeWalker(span, NodeFilter.SHOW_TEXT);
        for (let n = walker.nextNode(); n; n = walker.nextNode()) for (let i = 0; i < n.data.length; i++) chars.push([n, i]);
        const box = (k) => {
          const range = document.createRange();
          range.setStart(chars[k][0], chars[k][1]);
          range.setEnd(chars[k][0], chars[k][1] + 1);
          const r = range.getBoundingClientRect();
          return { left: r.left, right: r.right, top: r.top };
        };
        const text = chars.map(([n, i]) => n.data[i]).join('');
        const start = text.indexOf(id);
        const letters = [...id].flatMap((ch, j) => (/\p{L}/u.test(ch) ? [box(start + j)] : []));
        return { text, letters, next: box(text.indexOf(after, start + id.length)) };
      }, { sel: c.message, id: MARKED, after: c.after });
      assert.equal(seen.text, c.text);
      assert.equal(seen.letters.length, 4);
      for (const l of seen.letters) {
        assert.ok(Math.abs(l.top - seen.next.top) < 1, `the marked text and "${c.after}" stand on one line`);
        const mid = (r) => (r.left + r.right) / 2;
        assert.ok(mid(seen.next) > l.right - 0.5, `"${c.after}" (${seen.next.left}–${seen.next.right}) stands right of the marked text (${l.left}–${l.right})`);
      }
      await context.close();
    });
  }

  clockTest('the automatic update check runs 5 s after the gate and only logs its failure', async () => {
    const { page, context, logs, calls } = await open({ clock: true });
    await page.locator('.app').waitFor();
    // The installed clock also moves with real time: keep a margin below 5 s.
    await page.clock.runFor(4_000);
    assert.equal((await calls()).filter((c) => c.cmd === 'plugin:updater|check').length, 0);
    await page.clock.runFor(1_500);
    await page.waitForFunction(() => window.__fake.calls.some((c) => c.cmd === 'plugin:updater|check'));
    // The warning is written where the state is set back: once it is in, that state is drawn.
    const warned = () => logs.some((l) => l.type === 'warning' && l.text === '[updater] auto-check failed: updater unavailable');
    await until(warned, 'the warning of the failed automatic check');
    await drawn(page);
    assert.equal(await page.locator('[data-toast]').count(), 0);
    await context.close();
  });
});
