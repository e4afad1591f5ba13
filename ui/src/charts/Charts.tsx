import { useMemo } from 'react';
import type { PaymentPlanMonth, SalesAdvMonthRow, SunburstPair, YoYMonthBar } from '../api/types';
import { EChart } from './EChart';
import { monthlyPaidOption, planFactOption, sunburstOption, yoyMonthOption } from './options';

export function MonthlyPaidChart({ months, year, priceType }: { months: SalesAdvMonthRow[]; year: number; priceType: string }) {
  const option = useMemo(() => monthlyPaidOption(months, year, priceType), [months, year, priceType]);
  return <EChart option={option} style={{ height: 380 }} notMerge />;
}

export function SunburstChart({ pairs }: { pairs: SunburstPair[] }) {
  const option = useMemo(() => sunburstOption(pairs), [pairs]);
  return <EChart option={option} style={{ height: 380 }} notMerge />;
}

export function YoYMonthChart({ months }: { months: YoYMonthBar[] }) {
  const option = useMemo(() => yoyMonthOption(months), [months]);
  return <EChart option={option} style={{ height: 360 }} notMerge />;
}

export function PlanFactChart({ months }: { months: PaymentPlanMonth[] }) {
  const option = useMemo(() => planFactOption(months), [months]);
  return <EChart option={option} style={{ height: 360 }} notMerge />;
}
