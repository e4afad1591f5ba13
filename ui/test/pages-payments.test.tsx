import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { PlanFactCohort, PlanFactRow } from '../src/api/types';
import { PAYMENTS_FILTERS } from '../src/filters/configs';
import { filterDefaults } from '../src/filters/logic';
import { buildPlanFactCsv, csvWholeNumber, exportPlanFactCsv } from '../src/pages/payments/csv';
import { installFakeBridge } from './fakeBridge';

const HEAD =
  'payment_month_plan;2025-01;2025-02;Сумма факт поступлений;Сумма план поступлений;Долг;' +
  'Долг нараст итогом;Факт на конец месяца;Долг на конец месяца';

function row(plan_month: string, cells: (number | null)[], rest: (number | null)[]): PlanFactRow {
  const [fact_sum, plan_sum, debt, debt_cum, fact_eom, debt_eom] = rest;
  return { plan_month, cells, fact_sum, plan_sum, debt, debt_cum, fact_eom, debt_eom };
}

const COHORT: PlanFactCohort = {
  fact_months: ['2025-01', '2025-02'],
  rows: [
    row('2025-01', [1234.5, -1234.5], [0.4, -0.4, 2.5, -2.5, -0.5, null]),
    row('2025-02', [-0, 1e21], [12_345_678.49, 0, 0, 0, 0, 0]),
  ],
  total: row('Total', [1234.5, 1e21], [1, 2, 3, 4, 5, 6]),
};

describe('plan-fact CSV text', () => {
  it('writes BOM, ";"-separated whole numbers and LF between lines, exactly', () => {
    const text = buildPlanFactCsv(COHORT);
    const expected =
      `\uFEFF${HEAD}\n` +
      '2025-01;1235;-1234;0;0;3;-2;0;0\n' +
      '2025-02;0;1000000000000000000000;12345678;0;0;0;0;0\n' +
      'Total;1235;1000000000000000000000;1;2;3;4;5;6';
    expect(text).toBe(expected);
    const bytes = new TextEncoder().encode(text);
    expect([...bytes.slice(0, 3)]).toEqual([0xef, 0xbb, 0xbf]);
    expect(bytes.includes(0x0d)).toBe(false);
    expect(bytes[bytes.length - 1]).not.toBe(0x0a);
    for (const l of text.split('\n')) expect(l.split(';')).toHaveLength(9);
  });

  it.each<[number | null, string]>([
    [1234.5, '1235'],
    [-1234.5, '-1234'],
    [0.4, '0'],
    [-0.4, '0'],
    [2.5, '3'],
    [-2.5, '-2'],
    [-0.5, '0'],
    [-0, '0'],
    [null, '0'],
    [Number.NaN, '0'],
    [-9.87654321e22, '-98765432100000000000000'],
  ])('whole number of %s is %s', (n, s) => {
    expect(csvWholeNumber(n)).toBe(s);
  });

  it('a total without rows gives two lines; no total gives the heading line only', () => {
    const onlyTotal = { ...COHORT, rows: [] };
    expect(buildPlanFactCsv(onlyTotal)).toBe(`\uFEFF${HEAD}\nTotal;1235;1000000000000000000000;1;2;3;4;5;6`);
    expect(buildPlanFactCsv({ fact_months: [], rows: [], total: null })).toBe(
      '\uFEFFpayment_month_plan;Сумма факт поступлений;Сумма план поступлений;Долг;' +
        'Долг нараст итогом;Факт на конец месяца;Долг на конец месяца',
    );
  });

  it('writes plain texts unchanged and quotes only texts that would break the line', () => {
    const zero = [0, 0, 0, 0, 0, 0];
    const text = buildPlanFactCsv({
      fact_months: ['янв 2025', 'a;b'],
      rows: [row('2025 "Q1"', [1, 2], zero), row('две\nстроки', [3, 4], zero), row('cr\rx', [5, 6], zero)],
      total: row('Итого', [9, 12], zero),
    });
    expect(text.split('\n')).toEqual([
      '\uFEFFpayment_month_plan;янв 2025;"a;b";Сумма факт поступлений;Сумма план поступлений;Долг;' +
        'Долг нараст итогом;Факт на конец месяца;Долг на конец месяца',
      '"2025 ""Q1""";1;2;0;0;0;0;0;0',
      '"две',
      'строки";3;4;0;0;0;0;0;0',
      '"cr\rx";5;6;0;0;0;0;0;0',
      'Итого;9;12;0;0;0;0;0;0',
    ]);
  });

  it('offers the text as a blob download and revokes the URL after the click', async () => {
    const created: Blob[] = [];
    const events: string[] = [];
    URL.createObjectURL = vi.fn((b: Blob) => {
      created.push(b);
      return 'blob:fake/1';
    });
    URL.revokeObjectURL = vi.fn((u: string) => void events.push(`revoke ${u}`));
    const click = vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function (this: HTMLAnchorElement) {
      events.push(`click ${this.download} ${this.getAttribute('href')} attached=${this.isConnected}`);
    });
    exportPlanFactCsv(COHORT);
    expect(events).toEqual(['click План-факт поступления ДС.csv blob:fake/1 attached=false', 'revoke blob:fake/1']);
    expect(created[0].type).toBe('text/csv;charset=utf-8');
    const bytes = await new Promise<Uint8Array>((res) => {
      const fr = new FileReader();
      fr.onload = () => res(new Uint8Array(fr.result as ArrayBuffer));
      fr.readAsArrayBuffer(created[0]);
    });
    expect([...bytes]).toEqual([...new TextEncoder().encode(buildPlanFactCsv(COHORT))]);
    click.mockRestore();
  });
});

describe('PaymentsPage', () => {
  afterEach(() => vi.resetModules());

  it('sends integer years, shows the empty hint without table or button, then a failure text', async () => {
    vi.resetModules();
    const { calls } = installFakeBridge();
    const { PaymentsPage } = await import('../src/pages/payments');
    const el = document.createElement('div');
    const root = createRoot(el);
    const first = { ...filterDefaults(PAYMENTS_FILTERS), orgs: ['ВЕРНАЛ ООО'], directions: ['BTL'] };
    await act(async () => root.render(<PaymentsPage filter={first} />));
    expect(el.querySelector('.page > .data-loading')).not.toBeNull();
    expect(calls.map((c) => [c.cmd, c.args])).toEqual([
      ['payments_plan_fact', { years: [2025, 2026], orgs: ['ВЕРНАЛ ООО'], directions: ['BTL'] }],
    ]);
    expect(Object.keys(calls[0].args)).toEqual(['years', 'orgs', 'directions']);
    await act(async () => calls[0].resolve({ fact_months: [], rows: [], total: null }));
    expect(el.querySelector('.card .table-caption')?.textContent).toBe('📊 График поступлений и факт оплата по месяцам');
    const hint = el.querySelector<HTMLElement>('.card .filter-hint');
    expect(hint?.textContent).toBe('No data available to display');
    expect(hint?.style.padding).toBe('12px 0px');
    expect(el.querySelector('table, button')).toBeNull();

    // Every year chip cleared: an empty list is sent; its failure replaces the card.
    await act(async () => root.render(<PaymentsPage filter={{ ...first, years: [] }} />));
    expect(calls[1].args.years).toEqual([]);
    await act(async () => calls[1].reject('invalid years: [2101]'));
    expect(el.querySelector('.page')?.innerHTML).toBe('<div class="error-box">invalid years: [2101]</div>');
    await act(async () => root.unmount());
  });
});
