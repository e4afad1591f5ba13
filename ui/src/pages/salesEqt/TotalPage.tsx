import { reportApi } from '../../api/reportApi';
import type { EqtSalesRow } from '../../api/types';
import { formatRub } from '../../charts/format';
import { ReportSection, useReportSection } from '../../charts/report';
import { ActiveFilterLine } from '../../filters/ActiveFilterLine';
import type { FilterValue } from '../../filters/types';
import { Card, DataTable, Grid2, type Column } from '../common/layout';
import { BrandPivotCard, ManagersRow, MonthlySalesCard, TotalKpiRow, YoYCard } from '../common/totals';

// The heading stays GROSS whatever the price type.
const EQUIPMENT_COLUMNS: readonly Column<EqtSalesRow>[] = [
  { head: 'Менеджер', cell: (r) => r.manager },
  { head: 'Клиент', cell: (r) => r.client },
  { head: 'Стоимость GROSS (факт)', num: true, cell: (r) => formatRub(r.gross), amount: (r) => r.gross },
  { head: 'Сумма оплаты', num: true, cell: (r) => formatRub(r.paid), amount: (r) => r.paid },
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
            <TotalKpiRow year={year} priceType={priceType} sales={d.sales_year} paid={d.paid_year} />
            <Grid2 left={<MonthlySalesCard months={d.months} year={year} priceType={priceType} />} />
            <Card>
              <DataTable columns={EQUIPMENT_COLUMNS} rows={d.equipment_rows} />
            </Card>
            <ManagersRow total={d} priceType={priceType} />
            <Grid2 left={<BrandPivotCard pivot={d.brand_quarters} priceType={priceType} />} />
            <Grid2 left={<YoYCard months={d.yoy_months} />} />
          </>
        )}
      </ReportSection>
    </div>
  );
}
