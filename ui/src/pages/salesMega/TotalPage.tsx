import { reportApi } from '../../api/reportApi';
import type { SalesMegaTotal } from '../../api/types';
import { QuarterPivotTable } from '../../charts/QuarterPivotTable';
import { ReportSection, useReportSection } from '../../charts/report';
import { ActiveFilterLine } from '../../filters/ActiveFilterLine';
import type { FilterValue } from '../../filters/types';
import { totalArgs } from '../common/captions';
import { Card, Grid2 } from '../common/layout';
import { BrandPivotCard, ManagersRow, MediaSunburstCard, MonthlySalesCard, TotalKpiRow, YoYCard } from '../common/totals';

export function SalesMegaTotalPage({ filter }: { filter: FilterValue }) {
  // Every new filter value asks again, even with equal fields: the cache answers those.
  const state = useReportSection<SalesMegaTotal>(() => reportApi.salesMegaTotal(...totalArgs(filter)), [filter]);
  const { year, priceType } = filter;
  return (
    <div className="page">
      <h2>Продажи RADO</h2>
      <ActiveFilterLine filter={filter} />
      <ReportSection state={state}>
        {(d) => (
          <>
            <TotalKpiRow year={year} priceType={priceType} sales={d.sales_year} prolong={d.prolong_sum} paid={d.paid_year} />
            <Card caption={`По МЕГАм (${priceType})`}>
              <QuarterPivotTable pivot={d.network_quarters} keyLabel="Сеть" />
            </Card>
            <Grid2
              left={<MonthlySalesCard months={d.months} year={year} priceType={priceType} />}
              right={<MediaSunburstCard pairs={d.media_sunburst} priceType={priceType} />}
            />
            <ManagersRow total={d} priceType={priceType} />
            <BrandPivotCard pivot={d.brand_quarters} priceType={priceType} />
            <Grid2 left={<YoYCard months={d.yoy_months} />} />
          </>
        )}
      </ReportSection>
    </div>
  );
}
