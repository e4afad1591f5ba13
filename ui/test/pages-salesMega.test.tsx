import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { SALES_MEGA_FILTERS } from '../src/filters/configs';
import { filterDefaults } from '../src/filters/logic';
import type { FilterValue } from '../src/filters/types';
import { daysFromInput, todayIso } from '../src/pages/common/inputs';
import { type Call, installFakeBridge } from './fakeBridge';

// Charts draw through ECharts, which jsdom cannot host: stand-ins show what they were given.
vi.mock('../src/charts/Charts', () => ({
  MonthlyPaidChart: (p: { months: unknown[]; year: number; priceType: string }) => (
    <div className="chart" data-chart="monthly" data-n={p.months.length} data-year={p.year} data-price={p.priceType} />
  ),
  SunburstChart: (p: { pairs: unknown[] }) => <div className="chart" data-chart="sunburst" data-n={p.pairs.length} />,
  YoYMonthChart: (p: { months: unknown[] }) => <div className="chart" data-chart="yoy" data-n={p.months.length} />,
  PlanFactChart: (p: { months: unknown[] }) => <div className="chart" data-chart="planfact" data-n={p.months.length} />,
}));

const NBSP = '\u00a0';

describe('inputs', () => {
  it.each<[string, number]>([
    ['7', 7],
    ['30', 30],
    ['400', 400],
    ['1.5', 1.5],
    ['0', 1],
    ['-5', 1],
    ['0.5', 1],
    ['', 1],
    ['abc', 1],
  ])('days from %j is %d', (text, days) => {
    expect(daysFromInput(text)).toBe(days);
  });

  it('today is the local calendar date', () => {
    expect(todayIso(new Date(2026, 0, 31, 0, 5))).toBe('2026-01-31');
    expect(todayIso(new Date(2026, 11, 31, 23, 55))).toBe('2026-12-31');
  });
});

// --- rendering with a bridge answered by hand -------------------------------------------

let calls: Call[];
let root: Root;
let el: HTMLDivElement;
let Page: typeof import('../src/pages/salesMega').SalesMegaPage;

beforeEach(async () => {
  vi.resetModules(); // a fresh request cache per test
  calls = installFakeBridge().calls;
  Page = (await import('../src/pages/salesMega')).SalesMegaPage;
  el = document.createElement('div');
  document.body.append(el);
  root = createRoot(el);
});

afterEach(async () => {
  await act(async () => root.unmount());
  el.remove();
});

const base: FilterValue = { ...filterDefaults(SALES_MEGA_FILTERS), managers: ['Иванов И.'] };
const render = (filter: FilterValue, tab: string) => act(async () => root.render(<Page filter={filter} tab={tab} />));
const q = (sel: string) => el.querySelector(sel);
const texts = (sel: string) => [...el.querySelectorAll(sel)].map((n) => n.textContent);
const of = (cmd: string) => calls.filter((c) => c.cmd === cmd);
const settle = (c: Call, v: unknown) => act(async () => c.resolve(v));
const fail = (c: Call, e: unknown) => act(async () => c.reject(e));

/** Types into a controlled input the way a user edit reaches React. */
async function type(input: Element, value: string) {
  const proto = Object.getPrototypeOf(input) as object;
  const setter = Object.getOwnPropertyDescriptor(proto, 'value')!.set!;
  await act(async () => {
    setter.call(input, value);
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
}

const payments = (rows: number) => ({
  dates: ['2026-03-01', '2026-03-02'],
  rows: Array.from({ length: rows }, (_, i) => ({
    org: 'ВЕРНАЛ ООО',
    direction: 'Агентский Договор RADO',
    client: `Клиент ${i + 1}`,
    by_date: [1000, null],
    total: 1000,
  })),
  totals: [1000 * rows, 0],
  grand_total: 1000 * rows,
});
const plan = { leaked_year: 2025, months: [{ month: '2026-01', sold: 10, paid: 5 }] };
const debt = {
  agency_total: 1500.4,
  clients_total: 0,
  rows: [
    {
      agency: 'А', link: 'https://x/1', manager: 'Иванов И.', client_legal: 'ООО Ю', client: 'К', network: 'МЕГА Тёплый Стан',
      order_bill: 'З-1', appendix: 'П-1', placement_month: '2026-01', payment_plan_date: '2026-02-10', debt: 1234.5,
    },
  ],
  by_month: [{ month: '2026-01', debt: 1234.5 }],
};

describe('SalesMegaPage', () => {
  it('shows only the empty card on tab_3 and tab_4 and asks nothing', async () => {
    for (const tab of ['tab_3', 'tab_4']) {
      await render(base, tab);
      expect(texts('.page .card p.muted')).toEqual(['В прототипе эта вкладка пустая.']);
      expect(q('h2')).toBeNull();
    }
    expect(calls).toEqual([]);
  });

  it('total page: arguments in order, three key figures, a null figure as 0 ₽, a new request per filter value', async () => {
    await render(base, 'mega');
    expect(q('h2')?.textContent).toBe('Продажи RADO');
    expect(q('.data-loading')).not.toBeNull();
    const [c] = of('sales_mega_total');
    expect(Object.keys(c.args)).toEqual(['year', 'priceType', 'orgs', 'directions', 'managers', 'brands', 'mediaTypes']);
    expect(c.args).toMatchObject({ year: 2026, priceType: 'GROSS', managers: ['Иванов И.'], directions: ['Агентский Договор RADO'] });
    const pivot = { quarters: [1, 2], rows: [{ key: 'МЕГА Химки', cells: [1000, null], total: 1000 }] };
    await settle(c, {
      sales_year: 1234567.5, prolong_sum: null, paid_year: 0, leaked_year: 2025,
      months: [], network_quarters: pivot, manager_quarters: { quarters: [], rows: [] }, brand_quarters: pivot,
      media_sunburst: [], brand_sunburst: [], yoy_months: [],
    });
    expect(texts('.metric-label')).toEqual([
      'Продажи за 2026 год (GROSS)',
      'Сумма пролонгаций в 2026 году (GROSS)',
      'Оплачено продаж 2026 года',
    ]);
    expect(texts('.metric-value')).toEqual([`1${NBSP}234${NBSP}568 ₽`, '0 ₽', '0 ₽']);
    expect(texts('.table-caption')).toEqual([
      'По МЕГАм (GROSS)',
      'Продажи по месяцам (GROSS)',
      'Структура продаж по сетям в (GROSS)',
      'По менеджерам (GROSS)',
      'Структура продаж менеджеров по брендам (GROSS)',
      'По брендам (GROSS)',
    ]);
    // The network pivot comes right after the key figures; the yoy chart sits alone in the left cell.
    const blocks = [...q('.page')!.children].map((n) => n.className);
    expect(blocks).toEqual(['', '', 'kpi-row', 'card', 'grid-2col', 'grid-2col', 'card', 'grid-2col']);
    const lastRow = q('.page')!.lastElementChild!;
    expect(lastRow.children[0].querySelector('[data-chart="yoy"]')).not.toBeNull();
    expect(lastRow.children[1].childNodes).toHaveLength(0);
    expect(q('.page > .card')?.textContent).toContain('МЕГА Химки');

    await render({ ...base }, 'mega');
    expect(of('sales_mega_total')).toHaveLength(1); // answered by the cache, not the bridge
    expect(q('.data-loading')).toBeNull();
    await render({ ...base, priceType: 'NET' }, 'mega');
    await fail(of('sales_mega_total')[1], 'invalid price type');
    expect(q('.error-box')?.textContent).toBe('invalid price type');
    expect(q('h2')?.textContent).toBe('Продажи RADO');
  });

  it('payments page: three independent requests, days edits, errors in their own box', async () => {
    await render(base, 'payments');
    expect(q('h2')?.textContent).toBe('График поступлений ДС и ДЗ');
    const scope = { year: 2026, orgs: base.orgs, directions: base.directions, managers: ['Иванов И.'], brands: [], mediaTypes: [] };
    const [p] = of('sales_mega_payments');
    const [pl] = of('sales_mega_payment_plan');
    const [d] = of('sales_mega_debt');
    expect(Object.keys(p.args)).toEqual(['days', 'today', 'year', 'orgs', 'directions', 'managers', 'brands', 'mediaTypes']);
    expect(p.args).toEqual({ days: 7, today: null, ...scope });
    expect(Object.keys(pl.args)).toEqual(['year', 'orgs', 'directions', 'managers', 'brands', 'mediaTypes']);
    expect(pl.args).toEqual(scope);
    expect(Object.keys(d.args)).toEqual(['date', 'year', 'orgs', 'directions', 'managers', 'brands', 'mediaTypes']);
    expect(d.args).toEqual({ date: todayIso(), ...scope });

    await settle(p, payments(2));
    await settle(pl, plan);
    await settle(d, debt);
    expect(texts('.table-caption').slice(0, 3)).toEqual([
      'Итого по дням',
      'По клиентам (2)',
      'План/факт поступления ДС от продаж 2025 по месяцам (GROSS)',
    ]);
    const totalsRow = el.querySelectorAll('.data-table')[0];
    expect([...totalsRow.querySelectorAll('th')].map((n) => [n.textContent, n.className])).toEqual([
      ['Итого', ''],
      ['2026-03-01', 'num'],
      ['2026-03-02', 'num'],
      ['Итого', 'num'],
    ]);
    expect([...totalsRow.querySelectorAll('td')].map((n) => n.textContent)).toEqual(['Итого', `2${NBSP}000`, '0', `2${NBSP}000`]);

    // Days: 0 and an emptied field give 1 (and the field shows it); 400 is sent and refused.
    const days = q('input[type="number"]') as HTMLInputElement;
    expect([days.min, days.max, days.value, days.style.width]).toEqual(['1', '366', '7', '70px']);
    await type(days, '0');
    expect(of('sales_mega_payments').at(-1)!.args.days).toBe(1);
    await type(days, '30');
    await type(days, '');
    expect(days.value).toBe('1');
    await type(days, '400');
    // The second request for 1 joins the first one, still running in the request cache.
    expect(of('sales_mega_payments').map((c) => c.args.days)).toEqual([7, 1, 30, 400]);
    await fail(of('sales_mega_payments')[2], 'late answer for 30'); // superseded: dropped
    await fail(of('sales_mega_payments')[3], 'days must be between 1 and 366');
    expect(texts('.error-box')).toEqual(['days must be between 1 and 366']);
    expect(q('[data-chart="planfact"]')).not.toBeNull(); // the other sections go on
    expect(texts('.metric-value')).toEqual([`1${NBSP}500 ₽`, '0 ₽']);
    expect(of('sales_mega_payment_plan')).toHaveLength(1);
    expect(of('sales_mega_debt')).toHaveLength(1);
  });

  it('payments page: an answer without dates or rows keeps both tables with their headings', async () => {
    await render(base, 'payments');
    await settle(of('sales_mega_payments')[0], { dates: [], rows: [], totals: [], grand_total: 0 });
    expect(texts('.table-caption').slice(0, 2)).toEqual(['Итого по дням', 'По клиентам (0)']);
    const [totals, clients] = el.querySelectorAll('.data-table');
    expect([...totals.querySelectorAll('th')].map((n) => n.textContent)).toEqual(['Итого', 'Итого']);
    expect([...totals.querySelectorAll('tbody td')].map((n) => n.textContent)).toEqual(['Итого', '0']);
    expect([...clients.querySelectorAll('th')].map((n) => n.textContent)).toEqual([
      'Организация', 'Направление деятельности', 'Клиент', 'Итого',
    ]);
    expect(clients.querySelectorAll('tbody tr')).toHaveLength(0);
  });

  it('payments page: price type only renames the plan caption; the plan card keeps its error', async () => {
    await render(base, 'payments');
    await settle(of('sales_mega_payment_plan')[0], plan);
    await render({ ...base, priceType: 'NET', managers: ['Иванов И.'] }, 'payments');
    expect(calls).toHaveLength(3);
    expect(q('.card .table-caption')?.textContent).toBe('План/факт поступления ДС от продаж 2025 по месяцам (NET)');

    await render({ ...base, year: 2025 }, 'payments');
    expect(of('sales_mega_payment_plan')).toHaveLength(2);
    expect(q('[data-chart="planfact"]')).not.toBeNull(); // the last chart stays while asking again
    await fail(of('sales_mega_payment_plan')[1], 'boom');
    await render({ ...base, year: 2024 }, 'payments');
    await settle(of('sales_mega_payment_plan')[2], plan);
    expect(q('[data-chart="planfact"]')).toBeNull();
    expect(texts('.error-box')).toEqual(['boom']);
  });

  it('debt section: an emptied date sends nothing; a new date asks again and names both captions', async () => {
    await render(base, 'payments');
    await settle(of('sales_mega_debt')[0], debt);
    const date = q('input[type="date"]') as HTMLInputElement;
    await type(date, '');
    expect(date.value).toBe(todayIso());
    expect(of('sales_mega_debt')).toHaveLength(1);
    await type(date, '2026-01-31');
    expect(of('sales_mega_debt')[1].args.date).toBe('2026-01-31');
    await settle(of('sales_mega_debt')[1], { ...debt, rows: [], by_month: [] });
    expect(texts('.table-caption').slice(-2)).toEqual([
      'Просроченная ДЗ на 2026-01-31 (0)',
      'Просроченная ДЗ за мес размещений на 2026-01-31',
    ]);
    const [main, byMonth] = [...el.querySelectorAll('.data-table')].slice(-2);
    expect([...main.querySelectorAll('th')].map((n) => n.textContent)).toEqual([
      'Агентство', 'Ссылка', 'Менеджер', 'ЮрЛ Клиента', 'Клиент', 'Сеть', 'Заказ-Счет', 'Приложение',
      'месяц размещения', 'ДатаОплаты (РО)', 'Долг',
    ]);
    expect(main.querySelectorAll('tbody tr')).toHaveLength(0);
    expect([...byMonth.querySelectorAll('th')].map((n) => n.textContent)).toEqual(['по', 'Долг']);
  });
});
