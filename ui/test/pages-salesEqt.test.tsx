import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { reportApi } from '../src/api/reportApi';
import type { MegaPaymentPlan, SalesEqtDebt, SalesEqtTotal } from '../src/api/types';
import { EQT_ORGS, SALES_EQT_FILTERS, SALES_EQT_PAYMENTS_FILTERS } from '../src/filters/configs';
import { filterDefaults } from '../src/filters/logic';
import type { FilterValue } from '../src/filters/types';
import { SalesEqtPage } from '../src/pages/salesEqt';
import { todayIso } from '../src/pages/common/inputs';
import { flush, installFakeBridge, type Call } from './fakeBridge';

// Charts need a canvas; here they only show which data they were given.
vi.mock('../src/charts/Charts', () => {
  const stub = (name: string) => (props: Record<string, unknown>) => (
    <div data-chart={name} data-props={JSON.stringify(props)} />
  );
  return {
    MonthlyPaidChart: stub('monthly'),
    SunburstChart: stub('sunburst'),
    YoYMonthChart: stub('yoy'),
    PlanFactChart: stub('planfact'),
  };
});

const NBSP = '\u00a0';
const TOTAL_DEFAULTS = filterDefaults(SALES_EQT_FILTERS);
const PAY_DEFAULTS = filterDefaults(SALES_EQT_PAYMENTS_FILTERS);

let root: Root | null = null;
afterEach(async () => {
  await act(async () => root?.unmount());
  root = null;
  vi.restoreAllMocks();
});

// Requests as the components send them; the bridge sees fewer (the cache joins equal ones).
const sent = () =>
  (['salesEqtTotal', 'salesEqtPaymentPlan', 'salesEqtDebt'] as const).map((m) => vi.spyOn(reportApi, m));

function mount() {
  const bridge = installFakeBridge();
  const el = document.createElement('div');
  root = createRoot(el);
  const render = (tab: string, filter: FilterValue, tab1Filter: FilterValue = TOTAL_DEFAULTS) =>
    act(async () => root!.render(<SalesEqtPage filter={filter} tab={tab} tab1Filter={tab1Filter} />));
  const pending = (cmd: string) => bridge.calls.filter((c) => c.cmd === cmd);
  const answer = async (c: Call, v: unknown) => act(async () => { c.resolve(v); await flush(); });
  const fail = async (c: Call, e: unknown) => act(async () => { c.reject(e); await flush(); });
  const text = (sel: string) => [...el.querySelectorAll(sel)].map((n) => n.textContent);
  return { el, calls: bridge.calls, render, pending, answer, fail, text };
}

const total: SalesEqtTotal = {
  sales_year: 1234567.5,
  paid_year: 0,
  leaked_year: 2025,
  months: [{ month: 3, sold: 100, paid: 50 }],
  manager_quarters: { quarters: [1, 2], rows: [{ key: 'Иванов И.', cells: [10, null], total: 10 }] },
  brand_quarters: { quarters: [], rows: [] },
  brand_sunburst: [{ parent: 'Иванов И.', label: 'Альфа', value: 10 }],
  yoy_months: [],
  equipment_rows: [
    { manager: 'Иванов И.', client: 'ООО Ромашка', gross: 2500.4, paid: null },
    { manager: 'Петров П.', client: 'АО Лютик', gross: 1000, paid: 1000 },
  ],
};

describe('Sales Eqt router and total page', () => {
  it.each([['total'], ['other']])('sub-tab %s shows the total page and requests it with the filter fields in order', async (tab) => {
    const t = mount();
    const filter = { ...TOTAL_DEFAULTS, year: 2026, priceType: 'NET', managers: ['Иванов И.', tab] };
    await t.render(tab, filter);
    expect(t.text('h2')).toEqual(['Продажа оборудования']);
    expect(t.el.querySelector('.data-loading')).not.toBeNull();
    const [call] = t.pending('sales_eqt_total');
    expect(Object.entries(call.args)).toEqual([
      ['year', 2026],
      ['priceType', 'NET'],
      ['orgs', [...EQT_ORGS]],
      ['directions', ['Продажа оборудования']],
      ['managers', ['Иванов И.', tab]],
    ]);
    expect(t.calls.map((c) => c.cmd)).toEqual(['sales_eqt_total']);
    expect(t.el.textContent).toContain('бренды: все · вид медиа: все · цены: NET');

    await t.answer(call, total);
    expect(t.text('.metric-label')).toEqual(['Продажи за 2026 год (NET)', 'Оплачено продаж 2026 года']);
    expect(t.text('.metric-value')).toEqual([`1${NBSP}234${NBSP}568 ₽`, '0 ₽']);
    expect(t.text('.table-caption')).toEqual([
      'Продажи по месяцам (NET)',
      'По менеджерам (NET)',
      'Структура продаж менеджеров по брендам (NET)',
      'По брендам (NET)',
    ]);
    const monthly = t.el.querySelector('[data-chart="monthly"]')!;
    expect(JSON.parse(monthly.getAttribute('data-props')!)).toEqual({ months: total.months, year: 2026, priceType: 'NET' });
    // The monthly chart and the year-on-year chart stand alone: the second cell is empty.
    const rows = [...t.el.querySelectorAll('.grid-2col')];
    expect(rows.map((r) => [r.children.length, r.children[1].textContent, r.children[1].childElementCount])).toEqual([
      [2, '', 0],
      [2, 'Структура продаж менеджеров по брендам (NET)', 2],
      [2, '', 0],
      [2, '', 0],
    ]);
    const eqt = t.el.querySelectorAll('.data-table')[0];
    expect([...eqt.querySelectorAll('th')].map((h) => [h.textContent, h.className])).toEqual([
      ['Менеджер', ''],
      ['Клиент', ''],
      ['Стоимость GROSS (факт)', 'num'],
      ['Сумма оплаты', 'num'],
    ]);
    expect([...eqt.querySelectorAll('tbody tr')].map((r) => [...r.children].map((c) => c.textContent))).toEqual([
      ['Иванов И.', 'ООО Ромашка', `2${NBSP}500 ₽`, '0 ₽'],
      ['Петров П.', 'АО Лютик', `1${NBSP}000 ₽`, `1${NBSP}000 ₽`],
    ]);
    // The brand pivot with no quarters and no rows keeps its heading row only.
    expect(t.text('.data-table')[2]).toBe('БрендИтого');
  });

  it('applies only the latest filter value and shows a failure as its text', async () => {
    const t = mount();
    const filter = { ...TOTAL_DEFAULTS, managers: ['Кузнецов К.'] };
    await t.render('total', filter);
    await t.render('total', { ...filter, year: 2024 });
    const calls = t.pending('sales_eqt_total');
    expect(calls.map((c) => c.args.year)).toEqual([2025, 2024]);
    await t.answer(calls[0], total);
    expect(t.el.querySelector('.data-loading')).not.toBeNull();
    await t.fail(calls[1], 'invalid year: 1999');
    expect(t.text('.error-box')).toEqual(['invalid year: 1999']);
    expect(t.text('h2')).toEqual(['Продажа оборудования']);
  });
});

const plan: MegaPaymentPlan = { leaked_year: 2025, months: [{ month: '2025-01', sold: 10, paid: 5 }] };
const debt: SalesEqtDebt = {
  agency_total: 1500,
  clients_total: 20.5,
  agency_rows: [],
  client_rows: [{ agency: '', manager: 'Иванов И.', client: 'ООО Ромашка', placement_month: '2025-11', debt: 1234.5 }],
};

describe('Sales Eqt payments page', () => {
  it('plan card takes the leak arguments from the Total value, the months from the payments value', async () => {
    const t = mount();
    const payments = { ...PAY_DEFAULTS, orgs: ['ВЕРНАЛ ООО'], directions: ['Навигация'] };
    await t.render('payments', payments);
    expect(t.text('h2')).toEqual(['График поступлений ДС и ДЗ']);
    expect(t.el.querySelector('.card .data-loading')).not.toBeNull();
    const [first] = t.pending('sales_eqt_payment_plan');
    expect(Object.entries(first.args)).toEqual([
      ['orgs', ['ВЕРНАЛ ООО']],
      ['directions', ['Навигация']],
      ['leakYear', 2025],
      ['leakOrgs', [...EQT_ORGS]],
      ['leakDirections', ['Продажа оборудования']],
      ['leakManagers', []],
    ]);
    await t.answer(first, plan);
    expect(t.text('.card > .table-caption')[0]).toBe('План/факт поступления ДС от продаж 2025 по месяцам (GROSS)');
    expect(JSON.parse(t.el.querySelector('[data-chart="planfact"]')!.getAttribute('data-props')!)).toEqual({ months: plan.months });

    // The Total sub-tab moved on to 2026 and NET.
    const tab1 = { ...TOTAL_DEFAULTS, year: 2026, priceType: 'NET', managers: ['Петров П.'] };
    await t.render('payments', payments, tab1);
    const second = t.pending('sales_eqt_payment_plan')[1];
    expect(second.args).toMatchObject({ orgs: ['ВЕРНАЛ ООО'], directions: ['Навигация'], leakYear: 2026, leakManagers: ['Петров П.'] });
    // The last chart stays while the new request runs; its caption shows the Total price type.
    expect(t.text('.card > .table-caption')[0]).toBe('План/факт поступления ДС от продаж 2025 по месяцам (NET)');
    await t.answer(second, { ...plan, leaked_year: 2026 });
    expect(t.text('.card > .table-caption')[0]).toBe('План/факт поступления ДС от продаж 2026 по месяцам (NET)');

    // The payments year is sent by no section; the organisations by both.
    const spies = sent();
    const before = t.calls.length;
    await t.render('payments', { ...payments, year: 2023 }, tab1);
    expect(spies.map((s) => s.mock.calls.length)).toEqual([0, 0, 0]);
    await t.render('payments', { ...payments, year: 2023, orgs: ['Вельтор Груп ООО'] }, tab1);
    expect(t.calls.slice(before).map((c) => [c.cmd, c.args.orgs])).toEqual([
      ['sales_eqt_payment_plan', ['Вельтор Груп ООО']],
      ['sales_eqt_debt', ['Вельтор Груп ООО']],
    ]);
  });

  it('debt section: today at first, captions with the date, an emptied date keeps the last one', async () => {
    const t = mount();
    const payments = { ...PAY_DEFAULTS, orgs: ['ВЕРНАЛ СОЛЮШН (5046183927)'] };
    await t.render('payments', payments);
    const today = todayIso();
    const [first] = t.pending('sales_eqt_debt');
    expect(Object.entries(first.args)).toEqual([
      ['date', today],
      ['orgs', ['ВЕРНАЛ СОЛЮШН (5046183927)']],
      ['directions', ['Продажа оборудования']],
    ]);
    // The plan card fails on its own; the debt section goes on.
    await t.fail(t.pending('sales_eqt_payment_plan')[0], 'no plan');
    await t.answer(first, debt);
    expect(t.text('.error-box')).toEqual(['no plan']);
    expect(t.text('.filter-label')).toEqual(['Дебиторская задолженность на']);
    expect(t.text('.metric-label')).toEqual(['Задолженность агенств', 'Задолженность клиентов']);
    expect(t.text('.metric-value')).toEqual([`1${NBSP}500 ₽`, '21 ₽']);
    expect(t.text('.table-caption')).toEqual([
      `Просроченная ДЗ на ${today} АГЕНСТВА`,
      `Просроченная ДЗ на ${today} прямые продажи`,
    ]);
    const tables = [...t.el.querySelectorAll('.data-table')];
    expect(tables.map((tb) => tb.querySelectorAll('tbody tr').length)).toEqual([0, 1]);
    expect([...tables[0].querySelectorAll('th')].map((h) => h.textContent + (h.className ? '#num' : ''))).toEqual([
      'Агентство', 'Менеджер', 'Клиент', 'по', 'Долг#num',
    ]);
    expect([...tables[1].querySelectorAll('td')].map((c) => c.textContent)).toEqual([
      '', 'Иванов И.', 'ООО Ромашка', '2025-11', `1${NBSP}234,50 ₽`,
    ]);

    const input = t.el.querySelector<HTMLInputElement>('input[type="date"]')!;
    const edit = (v: string) =>
      act(async () => {
        const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
        set.call(input, v);
        input.dispatchEvent(new Event('input', { bubbles: true }));
      });
    const spies = sent();
    const before = t.calls.length;
    await edit('');
    expect(input.value).toBe(today);
    expect(spies.map((s) => s.mock.calls.length)).toEqual([0, 0, 0]);
    await edit('2026-01-31');
    expect(t.calls.slice(before).map((c) => [c.cmd, c.args.date])).toEqual([['sales_eqt_debt', '2026-01-31']]);
    await t.answer(t.calls.at(-1)!, debt);
    expect(t.text('.table-caption')).toEqual([
      'Просроченная ДЗ на 2026-01-31 АГЕНСТВА',
      'Просроченная ДЗ на 2026-01-31 прямые продажи',
    ]);
    // A plan card that failed keeps its error box after a later success.
    await t.render('payments', { ...payments, directions: ['Навигация'] });
    await t.answer(t.pending('sales_eqt_payment_plan')[1], plan);
    expect(t.text('.error-box')).toEqual(['no plan']);
  });

  it('todayIso writes the local calendar date', () => {
    const d = new Date(2026, 0, 31, 23, 59, 30);
    expect(todayIso(d)).toBe('2026-01-31');
    expect(todayIso(new Date(2026, 1, 1, 0, 0, 5))).toBe('2026-02-01');
  });
});
