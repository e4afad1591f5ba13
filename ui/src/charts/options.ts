import type { PaymentPlanMonth, SalesAdvMonthRow, SunburstPair, YoYMonthBar } from '../api/types';
import { escapeHtml, formatCompact, formatInt, formatRub, MONTH_ABBR } from './format';

// Pure builders of the ECharts options of the page's charts.
//
// The charts of the yearly total pages are drawn at once, without the growth animation: on the
// answers of a large database its frames cost the page more than drawing the charts does.

type Opt = Record<string, unknown>;

const title = (text: string): Opt => ({ text, textStyle: { fontSize: 13, fontWeight: 600 } });
const valueAxis = (): Opt => ({
  type: 'value',
  axisLabel: { fontSize: 11, formatter: (v: number) => formatCompact(v) },
});

export function monthlyPaidOption(months: readonly SalesAdvMonthRow[], year: number, priceType: string): Opt {
  const byMonth = new Map<number, SalesAdvMonthRow>();
  for (const r of months) byMonth.set(r.month, r);
  const paid: number[] = [];
  const unpaid: number[] = [];
  for (let m = 1; m <= 12; m++) {
    const r = byMonth.get(m);
    const s = r?.sold ?? 0;
    const p = r?.paid ?? 0;
    paid.push(p);
    unpaid.push(Math.max(s - p, 0));
  }
  return {
    animation: false,
    title: title(`Продажи по месяцам (${priceType}) — ${year}`),
    tooltip: { trigger: 'axis' },
    legend: { bottom: 0, textStyle: { fontSize: 11 } },
    grid: { left: 8, right: 24, top: 40, bottom: 28, containLabel: true },
    xAxis: { type: 'category', data: MONTH_ABBR.map((a) => `${a} ${year}`), axisLabel: { fontSize: 11 } },
    yAxis: valueAxis(),
    series: [
      { name: 'Оплачено', type: 'bar', stack: 's', data: paid, itemStyle: { color: '#2E86AB' }, barMaxWidth: 40 },
      { name: 'Неоплачено', type: 'bar', stack: 's', data: unpaid, itemStyle: { color: '#A23B72' }, barMaxWidth: 40 },
    ],
  };
}

export interface SunburstNode {
  name: string;
  value: number;
  children?: SunburstNode[];
}

export function sunburstData(pairs: readonly SunburstPair[]): SunburstNode[] {
  const parents = new Map<string, SunburstNode & { children: SunburstNode[] }>();
  for (const p of pairs) {
    let node = parents.get(p.parent);
    if (!node) {
      node = { name: p.parent, value: 0, children: [] };
      parents.set(p.parent, node);
    }
    const v = p.value ?? 0;
    node.children.push({ name: p.label, value: v });
    node.value += v;
  }
  // Array.prototype.sort is stable: equal values keep their first-appearance order.
  const list = [...parents.values()].sort((a, b) => b.value - a.value);
  for (const n of list) n.children.sort((a, b) => b.value - a.value);
  return list;
}

export function sunburstTooltip(params: { name?: unknown; value?: unknown }): string {
  const v = typeof params.value === 'number' ? params.value : 0;
  return `${escapeHtml(String(params.name ?? ''))}<br/>${formatRub(v)}`;
}

export function sunburstOption(pairs: readonly SunburstPair[]): Opt {
  return {
    animation: false,
    tooltip: { trigger: 'item', formatter: sunburstTooltip },
    series: [
      {
        type: 'sunburst',
        radius: ['12%', '88%'],
        data: sunburstData(pairs),
        // null keeps the given order (the series would sort descending by default).
        sort: null,
        label: { fontSize: 10, minAngle: 8 },
        itemStyle: { borderColor: '#fff', borderWidth: 1 },
        emphasis: { focus: 'ancestor' },
        levels: [
          {},
          { label: { fontSize: 11, fontWeight: 600 } },
          { label: { fontSize: 9, color: '#4b5563' } },
        ],
      },
    ],
  };
}

export function yoyMonthOption(months: readonly YoYMonthBar[]): Opt {
  const years = [...new Set(months.map((m) => m.year))].sort((a, b) => a - b);
  const monthNums = [...new Set(months.map((m) => m.month))].sort((a, b) => a - b);
  const series = years.map((year, i) => {
    const sum = months.filter((m) => m.year === year).reduce((s, m) => s + (m.gross ?? 0), 0);
    const data = monthNums.map((month) => months.find((m) => m.year === year && m.month === month)?.gross ?? 0);
    return {
      name: `${year} (сумма: ${formatInt(sum).replace(/\u00a0/g, ' ')} руб.)`,
      type: 'bar',
      data,
      itemStyle: { color: i % 2 === 0 ? '#1f77b4' : '#d62728' },
      barMaxWidth: 28,
    };
  });
  return {
    animation: false,
    title: title('Продажа по месяцам'),
    tooltip: { trigger: 'axis' },
    legend: { bottom: 0, textStyle: { fontSize: 12 } },
    grid: { left: 8, right: 24, top: 40, bottom: 44, containLabel: true },
    xAxis: {
      type: 'category',
      data: monthNums.map((m) => MONTH_ABBR[m - 1] ?? String(m)),
      axisLabel: { fontSize: 11 },
    },
    yAxis: valueAxis(),
    series,
  };
}

export function planFactOption(months: readonly PaymentPlanMonth[]): Opt {
  const labels = months.map((m) => {
    const [y, mm] = m.month.split('-');
    return `${MONTH_ABBR[Number(mm) - 1] ?? mm} ${y}`;
  });
  return {
    title: title('План/факт поступления ДС: оплачено vs неоплачено'),
    tooltip: { trigger: 'axis' },
    legend: { bottom: 0, textStyle: { fontSize: 11 } },
    grid: { left: 8, right: 24, top: 40, bottom: 28, containLabel: true },
    xAxis: {
      type: 'category',
      data: labels,
      axisLabel: { fontSize: 10, rotate: labels.length > 12 ? 45 : 0 },
    },
    yAxis: valueAxis(),
    series: [
      {
        name: 'Оплачено',
        type: 'bar',
        stack: 's',
        data: months.map((m) => m.paid ?? 0),
        itemStyle: { color: '#636efa' },
        barMaxWidth: 32,
      },
      {
        name: 'Неоплачено',
        type: 'bar',
        stack: 's',
        data: months.map((m) => Math.max((m.sold ?? 0) - (m.paid ?? 0), 0)),
        itemStyle: { color: '#EF553B' },
        barMaxWidth: 32,
      },
    ],
  };
}
