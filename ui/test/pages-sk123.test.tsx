import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, describe, expect, it } from 'vitest';
import type { Sk3PayTable, Sk3Pivot, SkGroupRow } from '../src/api/types';
import { BASE_FILTER, type FilterValue } from '../src/filters/types';
import { compareOrdinal, groupRows, l1Options, l2Order, NAN_KEY } from '../src/pages/sk123/grouping';
import { Sk123Page, Sk3PayTableView, Sk3PivotTable, SkGroupPivot } from '../src/pages/sk123';
import { flush, installFakeBridge } from './fakeBridge';

const NBSP = '\u00a0';
const HINT = '⚠️ Нет данных для выбранных фильтров';
const row = (l1: string | null, l2: string | null, quarter: number, sum: number | null): SkGroupRow => ({ l1, l2, quarter, sum });

let root: Root | null = null;
async function render(node: React.ReactNode): Promise<HTMLElement> {
  const el = document.createElement('div');
  document.body.appendChild(el);
  root = createRoot(el);
  await act(async () => root!.render(node));
  return el;
}
afterEach(async () => {
  if (root) await act(async () => root!.unmount());
  root = null;
  document.body.innerHTML = '';
});

const texts = (el: Element, sel: string) => [...el.querySelectorAll(sel)].map((e) => e.textContent);
const bodyRows = (el: Element) =>
  [...el.querySelectorAll('tbody tr')].map((tr) => [...tr.querySelectorAll('td')].map((td) => td.textContent));
const click = (e: Element | null | undefined) => act(async () => (e as HTMLElement).click());

describe('SkGroupPivot grouping', () => {
  it('orders texts by UTF-16 code units', () => {
    const words = ['я', 'ё', 'А', 'Ё', 'b', 'B', '9', 'ab', 'a', NAN_KEY];
    expect([...words].sort(compareOrdinal)).toEqual(['9', 'B', 'a', 'ab', 'b', NAN_KEY, 'Ё', 'А', 'я', 'ё']);
  });

  it('hide-zero keeps only named groups with a positive total', () => {
    const rows = [
      row('A', 'x', 1, 100),
      row('A', 'x', 2, -100),
      row('B', 'y', 1, -5),
      row('C', 'z', 2, null),
      row('D', 'w', 1, 3),
      row(null, 'n', 1, 50),
    ];
    const all = l1Options(rows);
    expect(all).toEqual(['A', 'B', 'C', 'D', NAN_KEY]);
    expect(groupRows(rows, all, true).l1Order).toEqual(['D']);
    const off = groupRows(rows, all, false);
    expect(off.l1Order).toEqual(['A', 'B', 'C', 'D', NAN_KEY]);
    expect([...off.l1Totals.get('A')!]).toEqual([[1, 100], [2, -100]]);
    expect(off.l1Totals.get('C')!.get(2)).toBe(0);
    // The switch judges the groups within the selection only.
    expect(groupRows(rows, ['A', NAN_KEY], true).cur).toEqual([]);
  });

  it('builds quarters, tree, totals and keeps the nan group last', () => {
    const rows = [
      row('Ю', 'b', 3, 10),
      row('Ю', null, 3, 1.5),
      row('Ю', 'b', 3, 2),
      row(null, 'q', 1, 7),
      row('7x', 'a', 1, 4),
      row('Zeta', 'a', 3, 5),
    ];
    const g = groupRows(rows, l1Options(rows), false);
    expect(l1Options(rows)).toEqual(['7x', 'Zeta', NAN_KEY, 'Ю']);
    expect(g.quarters).toEqual([1, 3]);
    expect(g.l1Order).toEqual(['7x', 'Zeta', 'Ю', NAN_KEY]);
    expect(l2Order(g.tree.get('Ю'))).toEqual(['', 'b']);
    expect(g.tree.get('Ю')!.get('b')!.get(3)).toBe(12);
    expect([...g.grand].sort((a, b) => a[0] - b[0])).toEqual([[1, 11], [3, 18.5]]);
  });
});

describe('SkGroupPivot view', () => {
  const rows = [
    row('Бета', 'ООО Б', 2, 300),
    row('Альфа', 'ООО А2', 1, 1000.5),
    row('Альфа', null, 1, 200),
    row('Альфа', 'ООО А2', 3, 50),
    row('Zero', 'z', 1, 100),
    row('Zero', 'z', 2, -100),
    row(null, 'без агентства', 1, 40),
  ];
  const pivot = () => <SkGroupPivot title="T" rows={rows} l1Label="Агентство" l2Label="ЮрЛ Клиента" />;

  it('draws collapsed groups with zero-filled quarters, expands on click, and totals', async () => {
    const el = await render(pivot());
    expect(el.querySelector('.table-caption')?.textContent).toBe('T');
    expect(texts(el, 'thead th')).toEqual(['Агентство', 'ЮрЛ Клиента', '1', '2', '3', 'Итого']);
    expect(el.querySelector('.ms-button')?.textContent).toContain('выбрано: 4');
    expect(bodyRows(el)).toEqual([
      ['▸Альфа', '', `1${NBSP}200,5`, '0', '50', `1${NBSP}250,5`],
      ['▸Бета', '', '0', '300', '0', '300'],
      ['Итого', '', `1${NBSP}200,5`, '300', '50', `1${NBSP}550,5`],
    ]);
    await click(el.querySelector('tbody tr'));
    expect(bodyRows(el).slice(0, 3)).toEqual([
      ['▾Альфа', '', `1${NBSP}200,5`, '0', '50', `1${NBSP}250,5`],
      ['', '', '200', '0', '0', '200'],
      ['', 'ООО А2', `1${NBSP}000,5`, '0', '50', `1${NBSP}050,5`],
    ]);

    // Switch off: the zero group and the nameless group (last, empty first cell) appear; Альфа stays open.
    await click(el.querySelector('input[type=checkbox]'));
    expect(bodyRows(el).map((r) => r[0])).toEqual(['▸Zero', '▾Альфа', '', '', '▸Бета', '▸', 'Итого']);
    expect(bodyRows(el)[0]).toEqual(['▸Zero', '', '100', '-100', '0', '0']);
    expect(bodyRows(el)[5]).toEqual(['▸', '', '40', '0', '0', '40']);
  });

  it('level-1 filter: hidden-only selection shows the hint; reset and "Все" show everything again', async () => {
    const el = await render(pivot());
    await click(el.querySelector('.ms-button'));
    expect(texts(el, '.ms-item')).toEqual(['Zero', 'nan', 'Альфа', 'Бета']);
    // Untick everything but "nan": the switch hides the nameless rows, so nothing is left.
    for (const name of ['Zero', 'Альфа', 'Бета']) {
      const item = [...el.querySelectorAll('.ms-item')].find((i) => i.textContent === name)!;
      await click(item.querySelector('input'));
    }
    expect(el.querySelector('table')).toBeNull();
    expect(el.querySelector('.filter-hint')?.textContent).toBe(HINT);

    // Unticking the last option is an empty selection: all groups, and the widget reads "все".
    const nan = [...el.querySelectorAll('.ms-item')].find((i) => i.textContent === 'nan')!;
    await click(nan.querySelector('input'));
    expect(bodyRows(el).map((r) => r[0])).toEqual(['▸Альфа', '▸Бета', 'Итого']);
    expect(el.querySelector('.ms-button')?.textContent).toContain('все (4)');

    await click([...el.querySelectorAll('button.chip')].find((b) => b.textContent === 'Все'));
    expect(el.querySelector('.ms-button')?.textContent).toContain('выбрано: 4');
    expect(bodyRows(el).length).toBe(3);
  });

  it('empty rows show the hint under a usable filter row', async () => {
    const el = await render(<SkGroupPivot title="T" rows={[]} l1Label="Бренд" l2Label="Клиент" />);
    expect(el.querySelector('.filter-hint')?.textContent).toBe(HINT);
    expect(el.querySelector('.filter-label')?.textContent).toBe('Фильтр по Бренд:');
  });
});

describe('SK3 tables', () => {
  const pivot: Sk3Pivot = {
    quarters: [1, 2],
    rows: [
      { client: 'Бета', cells: [1500.25, null], all: 1500.25 },
      { client: 'Альфа', cells: [null, 7], all: null },
    ],
    all_row: [1500.25, 7, 1507.25],
  };

  it('pivot: record order, empty cells for nulls, All column and row', async () => {
    const el = await render(<Sk3PivotTable title="P" pivot={pivot} />);
    expect(texts(el, 'thead th')).toEqual(['Клиент', '1', '2', 'All']);
    expect(bodyRows(el)).toEqual([
      ['Бета', `1${NBSP}500,25`, '', `1${NBSP}500,25`],
      ['Альфа', '', '7', ''],
      ['All', `1${NBSP}500,25`, '7', `1${NBSP}507,25`],
    ]);
  });

  it('hint rules: pivot without quarters, pay table without rows', async () => {
    const cases: [React.ReactNode, boolean][] = [
      [<Sk3PivotTable title="P" pivot={{ ...pivot, quarters: [] }} />, true],
      [<Sk3PivotTable title="P" pivot={{ quarters: [3], rows: [], all_row: [0, 0] }} />, false],
      [<Sk3PayTableView title="P" pay={{ quarters: [1], rows: [] }} />, true],
    ];
    for (const [node, hint] of cases) {
      const el = await render(node);
      expect(el.querySelector('.filter-hint')?.textContent ?? null).toBe(hint ? HINT : null);
      if (!hint) expect(bodyRows(el)).toEqual([['All', '0', '0']]);
      await act(async () => root!.unmount());
      root = null;
    }
  });

  it('pay table: recipients by quarter, no totals', async () => {
    const pay: Sk3PayTable = { quarters: [2, 4], rows: [{ recipient: 'ИП Пётр', cells: [null, 12345.678] }] };
    const el = await render(<Sk3PayTableView title="P" pay={pay} />);
    expect(texts(el, 'thead th')).toEqual(['Клиент', '2', '4']);
    expect(bodyRows(el)).toEqual([['ИП Пётр', '', `12${NBSP}345,678`]]);
  });
});

describe('Sk123Page', () => {
  const f = (over: Partial<FilterValue>): FilterValue => ({ ...BASE_FILTER, ...over });

  it('sk12 sends sk12_quarters with year, orgs, directions and draws three tables', async () => {
    const { calls } = installFakeBridge();
    const el = await render(<Sk123Page tab="sk12" filter={f({ year: 2031, orgs: ['ЮЛ 1'], directions: ['BTL'], mediaTypes: ['Радио'] })} />);
    expect(el.querySelector('.data-loading')).not.toBeNull();
    expect(calls.map((c) => [c.cmd, c.args])).toEqual([['sk12_quarters', { year: 2031, orgs: ['ЮЛ 1'], directions: ['BTL'] }]]);
    expect(Object.keys(calls[0].args)).toEqual(['year', 'orgs', 'directions']);
    await act(async () => {
      calls[0].resolve({ sk1: [row('A', 'a', 1, 5)], sk2: [], sk3: [row('Бренд', 'Клиент', 2, 9)] });
      await flush();
    });
    expect(texts(el, '.table-caption')).toEqual([
      '📊 Данные СК1 по кварталам (по агентствам и юрлицам)',
      '📊 Данные СК2 по кварталам (по агентствам и юрлицам)',
      '📊 Данные СК3 по кварталам (по клиентам и юрлицам)',
    ]);
    expect(texts(el.querySelectorAll('.card')[2], 'thead th')).toEqual(['Бренд', 'Клиент', '2', 'Итого']);
    expect(el.querySelectorAll('.card')[1].querySelector('.filter-hint')?.textContent).toBe(HINT);

    // Open a group and turn the switch off; a new filter value rebuilds the tables from scratch.
    const sk1 = () => el.querySelectorAll('.card')[0];
    await click(sk1().querySelector('tbody tr'));
    await click(sk1().querySelector('input[type=checkbox]'));
    expect(bodyRows(sk1()).map((r) => r[0])).toEqual(['▾A', '', 'Итого']);
    await act(async () => root!.render(<Sk123Page tab="sk12" filter={f({ year: 2032 })} />));
    expect(el.querySelector('.data-loading')).not.toBeNull();
    expect(el.querySelector('.table-caption')).toBeNull();
    await act(async () => {
      calls[1].resolve({ sk1: [row('A', 'a', 1, 5)], sk2: [], sk3: [] });
      await flush();
    });
    expect(bodyRows(sk1()).map((r) => r[0])).toEqual(['▸A', 'Итого']);
    expect(sk1().querySelector<HTMLInputElement>('input[type=checkbox]')!.checked).toBe(true);
  });

  it('sk3 captions carry the year; a new year re-requests; a failure shows the error box', async () => {
    const { calls } = installFakeBridge();
    const el = await render(<Sk123Page tab="sk3" filter={f({ year: 2032, projectSources: ['Тендер'] })} />);
    expect(calls[0].cmd).toBe('sk3_tab2');
    expect(Object.keys(calls[0].args)).toEqual(['year', 'orgs', 'directions', 'projectSources']);
    expect(calls[0].args).toEqual({ year: 2032, orgs: [], directions: [], projectSources: ['Тендер'] });
    const empty: Sk3Pivot = { quarters: [], rows: [], all_row: [] };
    await act(async () => {
      calls[0].resolve({ on_hands: empty, pay: { quarters: [], rows: [] }, dolg: empty });
      await flush();
    });
    expect(texts(el, '.table-caption')).toEqual([
      '📊 СК3 на руки по кварталам за 2032 (по клиентам)',
      '📊 Оплачено СК3 по кварталам за 2032 (по клиентам)',
      '📊 Долг СК3 по кварталам за 2032 (по клиентам)',
    ]);
    await act(async () => root!.render(<Sk123Page tab="sk3" filter={f({ year: 2033, projectSources: ['Тендер'] })} />));
    expect(calls[1].args).toEqual({ year: 2033, orgs: [], directions: [], projectSources: ['Тендер'] });
    expect(el.querySelector('.data-loading')).not.toBeNull();
    await act(async () => {
      calls[1].reject('Invalid year: 2033');
      await flush();
    });
    expect(el.querySelector('.error-box')?.textContent).toBe('Invalid year: 2033');
    expect(el.querySelector('.table-caption')).toBeNull();
    expect(el.querySelector('.page')?.firstElementChild?.textContent).toContain('Активный фильтр');
  });

  it('tab3..tab5 show the placeholder and send nothing', async () => {
    const { calls } = installFakeBridge();
    for (const tab of ['tab3', 'tab4', 'tab5']) {
      const el = await render(<Sk123Page tab={tab} filter={BASE_FILTER} />);
      expect(el.querySelector('.page > .card > p.muted')?.textContent).toBe('В прототипе эта вкладка пустая.');
      await act(async () => root!.unmount());
      root = null;
    }
    expect(calls).toEqual([]);
  });
});
