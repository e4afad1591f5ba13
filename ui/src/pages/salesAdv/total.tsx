import { reportApi } from '../../api/reportApi';
import { MonthlyPaidChart, SunburstChart, YoYMonthChart } from '../../charts/Charts';
import { formatRub } from '../../charts/format';
import { QuarterPivotTable } from '../../charts/QuarterPivotTable';
import { ReportSection, useReportSection } from '../../charts/report';
import { ActiveFilterLine } from '../../filters/ActiveFilterLine';
import type { FilterValue } from '../../filters/types';
import { MetricCard } from './payments';

export function SalesAdvTotalPage({ filter }: { filter: FilterValue }) {
  const { year, priceType } = filter;
  const state = useReportSection(
    () =>
      reportApi.salesAdvTotal(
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
  return (
    <div className="page">
      <h2>{`Продажи РЕКЛАМЫ — ${year}`}</h2>
      <ActiveFilterLine filter={filter} />
      <ReportSection state={state}>
        {(t) => (
          <>
            <div className="kpi-row">
              <MetricCard label={`Продажи за ${year} год (${priceType})`} value={formatRub(t.sales_year)} />
              <MetricCard label={`Оплачено продаж ${year} года`} value={formatRub(t.paid_year)} />
            </div>
            <div className="grid-2col">
              <div className="card">
                <div className="table-caption">{`Продажи по месяцам (${priceType})`}</div>
                <MonthlyPaidChart months={t.months} year={year} priceType={priceType} />
              </div>
              <div className="card">
                <div className="table-caption">{`Структура продаж по сетям в (${priceType})`}</div>
                <SunburstChart pairs={t.media_sunburst} />
              </div>
            </div>
            <div className="grid-2col">
              <div className="card">
                <div className="table-caption">{`По менеджерам (${priceType})`}</div>
                <QuarterPivotTable pivot={t.manager_quarters} keyLabel="Менеджер" />
              </div>
              <div className="card">
                <div className="table-caption">{`Структура продаж менеджеров по брендам (${priceType})`}</div>
                <SunburstChart pairs={t.brand_sunburst} />
              </div>
            </div>
            <div className="card">
              <div className="table-caption">{`По брендам (${priceType})`}</div>
              <QuarterPivotTable pivot={t.brand_quarters} keyLabel="Бренд" />
            </div>
            <div className="card">
              <div className="table-caption">{`Выручка по сетям (${priceType})`}</div>
              <QuarterPivotTable pivot={t.network_quarters} keyLabel="Сеть" />
            </div>
            <div className="card">
              <YoYMonthChart months={t.yoy_months} />
            </div>
          </>
        )}
      </ReportSection>
    </div>
  );
}
