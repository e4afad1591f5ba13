import { reportApi } from '../../api/reportApi';
import { QuarterPivotTable } from '../../charts/QuarterPivotTable';
import { ReportSection, useReportSection } from '../../charts/report';
import { ActiveFilterLine } from '../../filters/ActiveFilterLine';
import type { FilterValue } from '../../filters/types';
import { totalArgs } from '../common/captions';
import { Card, Grid2 } from '../common/layout';
import { BrandPivotCard, ManagersRow, MediaSunburstCard, MonthlySalesCard, TotalKpiRow, YoYCard } from '../common/totals';

export function SalesAdvTotalPage({ filter }: { filter: FilterValue }) {
  const { year, priceType } = filter;
  const state = useReportSection(() => reportApi.salesAdvTotal(...totalArgs(filter)), [filter]);
  return (
    <div className="page">
      <h2>{`Продажи РЕКЛАМЫ — ${year}`}</h2>
      <ActiveFilterLine filter={filter} />
      <ReportSection state={state}>
        {(t) => (
          <>
            <TotalKpiRow year={year} priceType={priceType} sales={t.sales_year} paid={t.paid_year} />
            <Grid2
              left={<MonthlySalesCard months={t.months} year={year} priceType={priceType} />}
              right={<MediaSunburstCard pairs={t.media_sunburst} priceType={priceType} />}
            />
            <ManagersRow total={t} priceType={priceType} />
            <BrandPivotCard pivot={t.brand_quarters} priceType={priceType} />
            <Card caption={`Выручка по сетям (${priceType})`}>
              <QuarterPivotTable pivot={t.network_quarters} keyLabel="Сеть" />
            </Card>
            <YoYCard months={t.yoy_months} />
          </>
        )}
      </ReportSection>
    </div>
  );
}
