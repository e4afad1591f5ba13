// Cards of the yearly total pages (Sales Adv, Sales Mega, Sales Eqt).
import type { Num, QuarterPivot, SalesAdvMonthRow, SalesEqtTotal, SunburstPair, YoYMonthBar } from '../../api/types';
import { MonthlyPaidChart, SunburstChart, YoYMonthChart } from '../../charts/Charts';
import { formatRub } from '../../charts/format';
import { QuarterPivotTable } from '../../charts/QuarterPivotTable';
import { totalLabels } from './captions';
import { Card, Grid2, KpiRow, MetricCard } from './layout';

/** Sales and paid figures of the year; the prolongation sum between them where the page passes one (even null). */
export function TotalKpiRow(p: { year: number; priceType: string; sales: Num; paid: Num; prolong?: Num }) {
  const labels = totalLabels(p.year, p.priceType);
  return (
    <KpiRow>
      <MetricCard label={labels.sales} value={formatRub(p.sales)} />
      {'prolong' in p && <MetricCard label={labels.prolong} value={formatRub(p.prolong)} />}
      <MetricCard label={labels.paid} value={formatRub(p.paid)} />
    </KpiRow>
  );
}

export function MonthlySalesCard({ months, year, priceType }: { months: SalesAdvMonthRow[]; year: number; priceType: string }) {
  return (
    <Card caption={`Продажи по месяцам (${priceType})`}>
      <MonthlyPaidChart months={months} year={year} priceType={priceType} />
    </Card>
  );
}

export function MediaSunburstCard({ pairs, priceType }: { pairs: SunburstPair[]; priceType: string }) {
  return (
    <Card caption={`Структура продаж по сетям в (${priceType})`}>
      <SunburstChart pairs={pairs} />
    </Card>
  );
}

/** Two-column row: the manager pivot, then the managers' brand structure. */
export function ManagersRow({ total, priceType }: { total: Pick<SalesEqtTotal, 'manager_quarters' | 'brand_sunburst'>; priceType: string }) {
  return (
    <Grid2
      left={
        <Card caption={`По менеджерам (${priceType})`}>
          <QuarterPivotTable pivot={total.manager_quarters} keyLabel="Менеджер" />
        </Card>
      }
      right={
        <Card caption={`Структура продаж менеджеров по брендам (${priceType})`}>
          <SunburstChart pairs={total.brand_sunburst} />
        </Card>
      }
    />
  );
}

export function BrandPivotCard({ pivot, priceType }: { pivot: QuarterPivot; priceType: string }) {
  return (
    <Card caption={`По брендам (${priceType})`}>
      <QuarterPivotTable pivot={pivot} keyLabel="Бренд" />
    </Card>
  );
}

/** The year-on-year chart carries its own title: no caption. */
export function YoYCard({ months }: { months: YoYMonthBar[] }) {
  return (
    <Card>
      <YoYMonthChart months={months} />
    </Card>
  );
}
