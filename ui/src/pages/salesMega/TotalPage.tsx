import { reportApi } from '../../api/reportApi';
import type { SalesMegaTotal } from '../../api/types';
import { MonthlyPaidChart, SunburstChart, YoYMonthChart } from '../../charts/Charts';
import { formatRub } from '../../charts/format';
import { QuarterPivotTable } from '../../charts/QuarterPivotTable';
import { ReportSection, useReportSection } from '../../charts/report';
import { ActiveFilterLine } from '../../filters/ActiveFilterLine';
import type { FilterValue } from '../../filters/types';
import { Card, Grid2, KpiRow } from './blocks';
import { totalLabels } from './logic';

export function SalesMegaTotalPage({ filter }: { filter: FilterValue }) {
  // Every new filter value asks again, even with equal fields: the cache answers those.
  const state = useReportSection<SalesMegaTotal>(
    () =>
      reportApi.salesMegaTotal(
        filter.year,
        filter.priceType,
        filter.orgs,
        filter.directions,
        filter.managers,
        filter.brands,
        filter.mediaTypes,
      ),
    [filter],
  );
  const { year, priceType } = filter;
  const labels = totalLabels(year, priceType);
  return (
    <div className="page">
      <h2>Продажи RADO</h2>
      <ActiveFilterLine filter={filter} />
      <ReportSection state={state}>
        {(d) => (
          <>
            <KpiRow
              items={[
                [labels.sales, formatRub(d.sales_year)],
                [labels.prolong, formatRub(d.prolong_sum)],
                [labels.paid, formatRub(d.paid_year)],
              ]}
            />
            <Card caption={`По МЕГАм (${priceType})`}>
              <QuarterPivotTable pivot={d.network_quarters} keyLabel="Сеть" />
            </Card>
            <Grid2
              left={
                <Card caption={`Продажи по месяцам (${priceType})`}>
                  <MonthlyPaidChart months={d.months} year={year} priceType={priceType} />
                </Card>
              }
              right={
                <Card caption={`Структура продаж по сетям в (${priceType})`}>
                  <SunburstChart pairs={d.media_sunburst} />
                </Card>
              }
            />
            <Grid2
              left={
                <Card caption={`По менеджерам (${priceType})`}>
                  <QuarterPivotTable pivot={d.manager_quarters} keyLabel="Менеджер" />
                </Card>
              }
              right={
                <Card caption={`Структура продаж менеджеров по брендам (${priceType})`}>
                  <SunburstChart pairs={d.brand_sunburst} />
                </Card>
              }
            />
            <Card caption={`По брендам (${priceType})`}>
              <QuarterPivotTable pivot={d.brand_quarters} keyLabel="Бренд" />
            </Card>
            <Grid2
              left={
                <Card>
                  <YoYMonthChart months={d.yoy_months} />
                </Card>
              }
            />
          </>
        )}
      </ReportSection>
    </div>
  );
}
