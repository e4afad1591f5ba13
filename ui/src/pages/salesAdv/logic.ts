import type { CumulativeDaySum, CumulativeSales } from '../../api/types';
import { formatCompact, formatRub } from '../../charts/format';

// Pure rules of the Sales Adv pages: input handling, derived figures and chart options.

/** Year input of the Q2 page: limited to 2020..2030 on every keystroke; empty, 0 or junk gives 2026. */
export function yearFromInput(text: string): number {
  const n = Number(text);
  if (text.trim() === '' || Number.isNaN(n) || n === 0) return 2026;
  return Math.min(2030, Math.max(2020, n));
}

export function quarterOfDate(date: string): number {
  const month = Number(date.slice(5, 7));
  return Math.floor((month - 1) / 3) + 1;
}

/** Percent with one decimal and a full stop, whatever the locale. */
export function percentText(share: number): string {
  return `${(share * 100).toFixed(1)}%`;
}

export function deltaText(delta: number | null): string {
  return delta === null ? 'inf%' : percentText(delta);
}

/** Colour of a delta cell; undefined keeps the default text colour. */
export function deltaColor(delta: number | null): string | undefined {
  if (delta === null || delta > 0) return 'green';
  if (delta < 0) return 'red';
  return undefined;
}

export interface CumulativePoint {
  md: string;
  total: number;
}

export interface CumulativeModel {
  categories: string[];
  prevSeries: (number | null)[];
  currSeries: (number | null)[];
  current: CumulativePoint | null;
  analog: CumulativePoint | null;
  diff: number | null;
  share: number | null;
}

const monthDay = (date: string) => date.slice(5, 10);
const round2 = (x: number) => Math.round(x * 100) / 100;

function runningByDay(days: readonly CumulativeDaySum[]): Map<string, number> {
  const out = new Map<string, number>();
  let run = 0;
  for (const d of days) {
    run += d.sum ?? 0;
    out.set(monthDay(d.date), run);
  }
  return out;
}

/** The last entry not later than `limit` and the running total up to and including it. */
function pointAt(days: readonly CumulativeDaySum[], limit: string): CumulativePoint | null {
  let run = 0;
  let point: CumulativePoint | null = null;
  for (const d of days) {
    run += d.sum ?? 0;
    if (d.date <= limit) point = { md: monthDay(d.date), total: run };
  }
  return point;
}

// Plain code-unit comparison, no locale collation.
const byCodeUnits = (a: string, b: string) => (a < b ? -1 : a > b ? 1 : 0);

export function cumulativeModel(data: CumulativeSales, highlight: string): CumulativeModel {
  const prev = runningByDay(data.prev);
  const curr = runningByDay(data.curr);
  const categories = [...new Set([...prev.keys(), ...curr.keys()])].sort(byCodeUnits);
  const series = (m: Map<string, number>) => categories.map((c) => (m.has(c) ? round2(m.get(c)!) : null));
  const current = pointAt(data.curr, highlight);
  const analog = pointAt(data.prev, `${data.prev_year}${highlight.slice(4, 10)}`);
  let diff: number | null = null;
  let share: number | null = null;
  if (current && analog) {
    diff = current.total - analog.total;
    share = diff / analog.total;
  }
  return { categories, prevSeries: series(prev), currSeries: series(curr), current, analog, diff, share };
}

/** Share of the caption line; a zero base has no finite share, shown like the team tables' null delta. */
export function shareText(diff: number, share: number): string {
  if (Number.isFinite(share)) return percentText(share);
  if (diff === 0) return percentText(0);
  return diff > 0 ? 'inf%' : '-inf%';
}

export interface CaptionParts {
  /** "DD.MM.YYYY: {current}" and, with an analogous point, the text up to the coloured span. */
  lead: string;
  delta: { text: string; color: 'green' | 'red' } | null;
}

export function cumulativeCaption(model: CumulativeModel, highlight: string): CaptionParts | null {
  if (!model.current) return null;
  const date = highlight.split('-').reverse().join('.');
  let lead = `${date}: ${formatRub(model.current.total)}`;
  if (!model.analog || model.diff === null || model.share === null) return { lead, delta: null };
  lead += ` · год назад: ${formatRub(model.analog.total)} · `;
  const up = model.diff >= 0;
  return {
    lead,
    delta: {
      text: `Δ ${up ? '+' : ''}${formatRub(model.diff)} (${shareText(model.diff, model.share)})`,
      color: up ? 'green' : 'red',
    },
  };
}

type Opt = Record<string, unknown>;

export function cumulativeOption(data: CumulativeSales, model: CumulativeModel): Opt {
  const prevName = `${data.prev_year} год`;
  const currName = `${data.curr_year} год`;
  const prev: Opt = {
    name: prevName,
    type: 'line',
    data: model.prevSeries,
    connectNulls: true,
    showSymbol: false,
    lineStyle: { color: 'gray', width: 2.5 },
    itemStyle: { color: 'gray' },
  };
  if (model.analog) {
    prev.markPoint = {
      symbolSize: 10,
      itemStyle: { color: 'darkred', borderColor: 'black', borderWidth: 1, opacity: 0.7 },
      label: { show: false },
      data: [{ name: `Аналог. дата ${data.prev_year}`, coord: [model.analog.md, model.analog.total] }],
    };
  }
  const curr: Opt = {
    name: currName,
    type: 'line',
    data: model.currSeries,
    connectNulls: true,
    showSymbol: false,
    lineStyle: { color: 'blue', width: 2.5 },
    itemStyle: { color: 'blue' },
  };
  if (model.current) {
    curr.markPoint = {
      symbolSize: 12,
      itemStyle: { color: 'red', borderColor: 'darkred', borderWidth: 2 },
      label: { show: false },
      data: [{ name: 'Текущая дата', coord: [model.current.md, model.current.total] }],
    };
    curr.markLine = {
      symbol: ['none', 'none'],
      label: { show: false },
      lineStyle: { color: 'red', type: 'dashed', width: 1.5, opacity: 0.7 },
      data: [{ xAxis: model.current.md }],
    };
  }
  return {
    title: {
      text: `Продажи нарастающим итогом: ${data.curr_year} vs ${data.prev_year}`,
      textStyle: { fontSize: 13, fontWeight: 600 },
    },
    tooltip: { trigger: 'axis' },
    legend: { bottom: 0, textStyle: { fontSize: 11 } },
    grid: { left: 8, right: 24, top: 40, bottom: 28, containLabel: true },
    xAxis: { type: 'category', data: model.categories, axisLabel: { fontSize: 10, hideOverlap: true } },
    yAxis: { type: 'value', axisLabel: { fontSize: 11, formatter: (v: number) => formatCompact(v) } },
    series: [prev, curr],
  };
}
