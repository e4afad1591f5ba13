import { act, type CSSProperties } from 'react';
import { createRoot } from 'react-dom/client';
import { describe, expect, it, vi } from 'vitest';
import { MonthlyPaidChart, PlanFactChart, SunburstChart, YoYMonthChart } from '../src/charts/Charts';
import { CumulativeChart } from '../src/pages/salesAdv/CumulativeChart';

// What the page asks of the chart container: its height and whole-option replacement.
vi.mock('../src/charts/EChart', () => ({
  EChart: ({ style, notMerge }: { style?: CSSProperties; notMerge?: boolean }) => (
    <div className="chart-stub" data-height={String(style?.height)} data-not-merge={String(notMerge)} />
  ),
}));

describe('chart heights', () => {
  it.each<[string, string, () => React.ReactNode]>([
    ['MonthlyPaidChart', '380', () => <MonthlyPaidChart months={[]} year={2026} priceType="NET" />],
    ['SunburstChart', '380', () => <SunburstChart pairs={[]} />],
    ['YoYMonthChart', '360', () => <YoYMonthChart months={[]} />],
    ['PlanFactChart', '360', () => <PlanFactChart months={[]} />],
    ['CumulativeChart', '420', () => <CumulativeChart data={{ prev_year: 2025, curr_year: 2026, prev: [], curr: [] }} highlight="2026-04-01" />],
  ])('%s is %s px high', async (_name, height, chart) => {
    const el = document.createElement('div');
    const root = createRoot(el);
    await act(async () => root.render(chart()));
    const stub = el.querySelector('.chart-stub') as HTMLElement;
    expect([stub.dataset.height, stub.dataset.notMerge]).toEqual([height, 'true']);
    await act(async () => root.unmount());
  });
});
