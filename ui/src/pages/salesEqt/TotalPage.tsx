import { reportApi } from '../../api/reportApi';
import type { EqtSalesRow } from '../../api/types';
import { MonthlyPaidChart, SunburstChart, YoYMonthChart } from '../../charts/Charts';
import { formatRub } from '../../charts/format';
import { QuarterPivotTable } from '../../charts/QuarterPivotTable';
import { ReportSection, useReportSection } from '../../charts/report';
import { ActiveFilterLine } from '../../filters/ActiveFilterLine';
import type { FilterValue } from '../../filters/types';
import { Caption, DataTable, Grid2, KpiRow, MetricCard, type Column } from './blocks';

// The heading stays GROSS whatever the price type.
const EQUIPMENT_COLUMNS: readonly Column<EqtSalesRow>[] = [
  { head: 'Менеджер', cell: (r) => r.manager },
  { head: 'Клиент', cell: (r) => r.client },
  { head: 'Стоимость GROSS (факт)', num: true, cell: (r) => formatRub(r.gross) },
  { head: 'Сумма оплаты', num: true, cell: (r) => formatRub(r.paid) },
];

export function SalesEqtTotalPage({ filter }: { filter: FilterValue }) {
  const { year, priceType } = filter;
  // Every new filter value asks again, even with the same fields (the cache answers those).
  const state = useReportSection(
    () => reportApi.salesEqtTotal(filter.year, filter.priceType, filter.orgs, filter.directions, filter.managers),
    [filter],
  );
  return (
    <div className="page">
      <h2>Продажа оборудования</h2>
      <ActiveFilterLine filter={filter} />
      <ReportSection state={state}>
        {(d) => (
          <>
            <KpiRow>
              <MetricCard label={`Продажи за ${year} год (${priceType})`} value={formatRub(d.sales_year)} />
              <MetricCard label={`Оплачено продаж ${year} года`} value={formatRub(d.paid_year)} />
            </KpiRow>
            <Grid2
              left={
                <div className="card">
                  <Caption>{`Продажи по месяцам (${priceType})`}</Caption>
                  <MonthlyPaidChart months={d.months} year={year} priceType={priceType} />
                </div>
              }
            />
            <div className="card">
              <DataTable columns={EQUIPMENT_COLUMNS} rows={d.equipment_rows} />
            </div>
            <Grid2
              left={
                <div className="card">
                  <Caption>{`По менеджерам (${priceType})`}</Caption>
                  <QuarterPivotTable pivot={d.manager_quarters} keyLabel="Менеджер" />
                </div>
              }
              right={
                <div className="card">
                  <Caption>{`Структура продаж менеджеров по брендам (${priceType})`}</Caption>
                  <SunburstChart pairs={d.brand_sunburst} />
                </div>
              }
            />
            <Grid2
              left={
                <div className="card">
                  <Caption>{`По брендам (${priceType})`}</Caption>
                  <QuarterPivotTable pivot={d.brand_quarters} keyLabel="Бренд" />
                </div>
              }
            />
            <Grid2
              left={
                <div className="card">
                  <YoYMonthChart months={d.yoy_months} />
                </div>
              }
            />
          </>
        )}
      </ReportSection>
    </div>
  );
}
