import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { describe, expect, it } from 'vitest';
import { escapeHtml, formatCompact, formatInt, formatNum, formatRub, formatRubKop, MONTH_ABBR } from '../src/charts/format';
import { monthlyPaidOption, planFactOption, sunburstData, sunburstOption, sunburstTooltip, yoyMonthOption } from '../src/charts/options';
import { QuarterPivotTable } from '../src/charts/QuarterPivotTable';

const cps = (s: string) => [...s].map((c) => c.codePointAt(0)!.toString(16).padStart(4, '0'));
const NBSP = '\u00a0';

describe('formatters', () => {
  it.each<[string, string, string]>([
    ['formatRub(1234567.5)', formatRub(1234567.5), `1${NBSP}234${NBSP}568 ₽`],
    ['formatRub(-2.5)', formatRub(-2.5), '-3 ₽'],
    ['formatRub(null)', formatRub(null), '0 ₽'],
    ['formatInt(999)', formatInt(999), '999'],
    ['formatInt(1000)', formatInt(1000), `1${NBSP}000`],
    ['formatRubKop(1234.5)', formatRubKop(1234.5), `1${NBSP}234,50 ₽`],
    ['formatRubKop(0)', formatRubKop(0), '0,00 ₽'],
    ['formatNum(12345.6789)', formatNum(12345.6789), `12${NBSP}345,679`],
  ])('%s', (_n, actual, expected) => {
    expect(cps(actual)).toEqual(cps(expected));
  });

  it('puts U+00A0 between groups and U+0020 U+20BD at the end', () => {
    const s = formatRub(1234567);
    expect(cps(s)).toEqual(['0031', '00a0', '0032', '0033', '0034', '00a0', '0035', '0036', '0037', '0020', '20bd']);
  });

  it('writes compact axis labels with at most one decimal', () => {
    expect(formatCompact(1_234_567)).toMatch(/^1,2\s?млн$/u);
    expect(formatCompact(500)).toBe('500');
  });

  it('has twelve month abbreviations and escapes HTML', () => {
    expect(MONTH_ABBR).toEqual(['Янв', 'Фев', 'Мар', 'Апр', 'Май', 'Июн', 'Июл', 'Авг', 'Сен', 'Окт', 'Ноя', 'Дек']);
    expect(escapeHtml(`<b a="1">&'</b>`)).toBe('&lt;b a=&quot;1&quot;&gt;&amp;&#39;&lt;/b&gt;');
  });
});

type Series = { name: string; data: number[]; stack?: string; itemStyle: { color: string }; barMaxWidth: number };

describe('MonthlyPaidChart option', () => {
  it('always has twelve months, unpaid never below zero, later duplicate wins', () => {
    const o = monthlyPaidOption(
      [
        { month: 3, sold: 100, paid: 40 },
        { month: 7, sold: 10, paid: 30 },
        { month: 7, sold: 50, paid: null },
      ],
      2026,
      'NET',
    ) as { title: { text: string }; xAxis: { data: string[] }; series: Series[] };
    expect(o.title.text).toBe('Продажи по месяцам (NET) — 2026');
    expect(o.xAxis.data).toHaveLength(12);
    expect(o.xAxis.data[0]).toBe('Янв 2026');
    const [paid, unpaid] = o.series;
    expect(paid.data).toEqual([0, 0, 40, 0, 0, 0, 0, 0, 0, 0, 0, 0]);
    expect(unpaid.data).toEqual([0, 0, 60, 0, 0, 0, 50, 0, 0, 0, 0, 0]);
    expect([paid.name, paid.itemStyle.color, unpaid.name, unpaid.itemStyle.color]).toEqual(['Оплачено', '#2E86AB', 'Неоплачено', '#A23B72']);
    const over = monthlyPaidOption([{ month: 1, sold: 10, paid: 30 }], 2026, 'GROSS') as { series: Series[] };
    expect([over.series[0].data[0], over.series[1].data[0]]).toEqual([30, 0]);
    const empty = monthlyPaidOption([], 2025, 'GROSS') as { series: Series[] };
    expect(empty.series[1].data).toEqual(Array(12).fill(0));
  });
});

describe('SunburstChart option', () => {
  it('groups children under parents, sorts both stably by value, keeps the given order for the chart', () => {
    const data = sunburstData([
      { parent: 'P1', label: 'a', value: 5 },
      { parent: 'P2', label: 'b', value: 10 },
      { parent: 'P1', label: 'c', value: 5 },
      { parent: 'P3', label: 'd', value: 1 },
      { parent: 'P1', label: 'e', value: null },
      { parent: 'P3', label: 'f', value: 2 },
    ]);
    expect(data.map((p) => [p.name, p.value])).toEqual([
      ['P1', 10],
      ['P2', 10],
      ['P3', 3],
    ]);
    expect(data[0].children!.map((c) => c.name)).toEqual(['a', 'c', 'e']);
    expect(data[2].children!.map((c) => c.name)).toEqual(['f', 'd']);
  });

  it('draws in the given order with its labels, sectors, levels and tooltip', () => {
    expect(sunburstOption([{ parent: 'P', label: 'a', value: 1 }])).toEqual({
      animation: false,
      tooltip: { trigger: 'item', formatter: sunburstTooltip },
      series: [
        {
          type: 'sunburst',
          radius: ['12%', '88%'],
          data: [{ name: 'P', value: 1, children: [{ name: 'a', value: 1 }] }],
          sort: null,
          label: { fontSize: 10, minAngle: 8 },
          itemStyle: { borderColor: '#fff', borderWidth: 1 },
          emphasis: { focus: 'ancestor' },
          levels: [{}, { label: { fontSize: 11, fontWeight: 600 } }, { label: { fontSize: 9, color: '#4b5563' } }],
        },
      ],
    });
  });

  it('escapes the node name in the tooltip', () => {
    expect(sunburstTooltip({ name: '<img src=x onerror=alert(1)>&"', value: 1234 })).toBe(
      `&lt;img src=x onerror=alert(1)&gt;&amp;&quot;<br/>1${NBSP}234 ₽`,
    );
    expect(sunburstTooltip({ name: 'x' })).toBe('x<br/>0 ₽');
  });
});

describe('YoYMonthChart option', () => {
  it('one series per year with its sum, months present only, alternating colours', () => {
    const months = [
      { year: 2026, month: 3, gross: 5 },
      { year: 2024, month: 1, gross: 1 },
      { year: 2025, month: 1, gross: 1234567 },
      { year: 2025, month: 2, gross: 0.4 },
      { year: 2026, month: 1, gross: 7 },
    ];
    const o = yoyMonthOption(months) as { title: { text: string }; xAxis: { data: string[] }; series: Series[]; grid: { bottom: number } };
    expect(o.title.text).toBe('Продажа по месяцам');
    expect(o.grid.bottom).toBe(44);
    expect(o.xAxis.data).toEqual(['Янв', 'Фев', 'Мар']);
    expect(o.series.map((s) => s.name)).toEqual([
      '2024 (сумма: 1 руб.)',
      '2025 (сумма: 1 234 567 руб.)',
      '2026 (сумма: 12 руб.)',
    ]);
    expect(o.series[1].name).not.toContain(NBSP);
    expect(o.series.map((s) => s.itemStyle.color)).toEqual(['#1f77b4', '#d62728', '#1f77b4']);
    expect(o.series[2].data).toEqual([7, 0, 5]);
    expect(o.series[0].stack).toBeUndefined();
  });
});

describe('charts of the yearly total pages', () => {
  it('are drawn at once, without the growth animation', () => {
    for (const o of [monthlyPaidOption([], 2026, 'NET'), sunburstOption([]), yoyMonthOption([])]) expect(o.animation).toBe(false);
  });
});

describe('PlanFactChart option', () => {
  const month = (i: number) => ({ month: `2025-${String(i).padStart(2, '0')}`, sold: 100, paid: i === 2 ? 150 : 40 });
  it('labels months, rotates beyond 12, and clips unpaid at zero', () => {
    const twelve = planFactOption(Array.from({ length: 12 }, (_, i) => month(i + 1))) as {
      xAxis: { data: string[]; axisLabel: { rotate: number } };
      series: Series[];
    };
    expect(twelve.xAxis.data.slice(0, 2)).toEqual(['Янв 2025', 'Фев 2025']);
    expect(twelve.xAxis.axisLabel.rotate).toBe(0);
    expect(twelve.series[1].data.slice(0, 2)).toEqual([60, 0]);
    const thirteen = planFactOption([...Array.from({ length: 12 }, (_, i) => month(i + 1)), { month: '2026-01', sold: 1, paid: 0 }]) as {
      xAxis: { data: string[]; axisLabel: { rotate: number } };
    };
    expect(thirteen.xAxis.axisLabel.rotate).toBe(45);
    expect(thirteen.xAxis.data[12]).toBe('Янв 2026');
  });
});

describe('QuarterPivotTable', () => {
  it('shows quarters as they arrive, empty null cells and formatted totals', async () => {
    const el = document.createElement('div');
    const root = createRoot(el);
    await act(async () =>
      root.render(
        <QuarterPivotTable
          keyLabel="Менеджер"
          pivot={{ quarters: [1, 3], rows: [{ key: 'Иванов', cells: [null, 1500], total: 1500 }] }}
        />,
      ),
    );
    const cells = (sel: string) => [...el.querySelectorAll(sel)].map((c) => c.textContent);
    expect(cells('th')).toEqual(['Менеджер', '1', '3', 'Итого']);
    expect(cells('td')).toEqual(['Иванов', '', `1${NBSP}500 ₽`, `1${NBSP}500 ₽`]);
    await act(async () => root.render(<QuarterPivotTable keyLabel="K" pivot={{ quarters: [], rows: [] }} />));
    expect(cells('th')).toEqual(['K', 'Итого']);
    await act(async () => root.unmount());
  });
});
