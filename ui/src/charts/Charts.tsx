import type { PaymentPlanMonth, SalesAdvMonthRow, SunburstPair, YoYMonthBar } from '../api/types';
import { EChart } from './EChart';
import { monthlyPaidOption, planFactOption, sunburstOption, yoyMonthOption } from './options';

type Opt = Record<string, unknown>;

// Options by the data they are drawn from, for as long as that data lives (the request cache
// hands out the same answer objects): a section shown again with the same answer gives its charts
// the option objects they were drawn with, and the chart container takes those charts back as
// they were instead of laying them out again.
const options = new WeakMap<object, Map<string, Opt>>();
function optionOf<D extends object>(data: D, key: string, build: (data: D) => Opt): Opt {
  let byKey = options.get(data);
  if (!byKey) options.set(data, (byKey = new Map()));
  let option = byKey.get(key);
  if (!option) byKey.set(key, (option = build(data)));
  return option;
}

export function MonthlyPaidChart({ months, year, priceType }: { months: SalesAdvMonthRow[]; year: number; priceType: string }) {
  const option = optionOf(months, `monthly|${year}|${priceType}`, (m) => monthlyPaidOption(m, year, priceType));
  return <EChart option={option} style={{ height: 380 }} notMerge />;
}

export function SunburstChart({ pairs }: { pairs: SunburstPair[] }) {
  return <EChart option={optionOf(pairs, 'sunburst', sunburstOption)} style={{ height: 380 }} notMerge />;
}

export function YoYMonthChart({ months }: { months: YoYMonthBar[] }) {
  return <EChart option={optionOf(months, 'yoy', yoyMonthOption)} style={{ height: 360 }} notMerge />;
}

export function PlanFactChart({ months }: { months: PaymentPlanMonth[] }) {
  return <EChart option={optionOf(months, 'planFact', planFactOption)} style={{ height: 360 }} notMerge />;
}
