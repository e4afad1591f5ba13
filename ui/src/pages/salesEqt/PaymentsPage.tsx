import { useState } from 'react';
import { reportApi } from '../../api/reportApi';
import type { EqtDebtRow } from '../../api/types';
import { PlanFactChart } from '../../charts/Charts';
import { formatRub, formatRubKop } from '../../charts/format';
import { PlanCard, ReportSection, usePlanCard, useReportSection } from '../../charts/report';
import type { FilterValue } from '../../filters/types';
import { Caption, DataTable, DateInputRow, KpiRow, MetricCard, todayIso, type Column } from './blocks';

/**
 * Arguments of the payment plan: the chart's months follow the payments
 * sub-tab's value, the leaked year follows the Total sub-tab's value.
 */
export function paymentPlanArgs(filter: FilterValue, tab1Filter: FilterValue) {
  return [
    filter.orgs,
    filter.directions,
    tab1Filter.year,
    tab1Filter.orgs,
    tab1Filter.directions,
    tab1Filter.managers,
  ] as const;
}

export function paymentPlanCaption(leakedYear: number, priceType: string): string {
  return `План/факт поступления ДС от продаж ${leakedYear} по месяцам (${priceType})`;
}

export function SalesEqtPaymentPlanCard({ filter, tab1Filter }: { filter: FilterValue; tab1Filter: FilterValue }) {
  const args = paymentPlanArgs(filter, tab1Filter);
  // Compared by content: a new filter object with the same six values sends nothing.
  const state = usePlanCard(() => reportApi.salesEqtPaymentPlan(...args), [JSON.stringify(args)]);
  return (
    <PlanCard state={state}>
      {(d) => (
        <>
          <Caption>{paymentPlanCaption(d.leaked_year, tab1Filter.priceType)}</Caption>
          <PlanFactChart months={d.months} />
        </>
      )}
    </PlanCard>
  );
}

const DEBT_COLUMNS: readonly Column<EqtDebtRow>[] = [
  { head: 'Агентство', cell: (r) => r.agency },
  { head: 'Менеджер', cell: (r) => r.manager },
  { head: 'Клиент', cell: (r) => r.client },
  { head: 'по', cell: (r) => r.placement_month },
  { head: 'Долг', num: true, cell: (r) => formatRubKop(r.debt) },
];

export function EqtDebtTable({ rows }: { rows: readonly EqtDebtRow[] }) {
  return <DataTable columns={DEBT_COLUMNS} rows={rows} />;
}

export function SalesEqtDebtSection({ filter }: { filter: FilterValue }) {
  const [date, setDate] = useState(todayIso);
  const { orgs, directions } = filter;
  const state = useReportSection(
    () => reportApi.salesEqtDebt(date, orgs, directions),
    [date, JSON.stringify([orgs, directions])],
  );
  return (
    <>
      <DateInputRow label="Дебиторская задолженность на" value={date} onChange={setDate} />
      <ReportSection state={state}>
        {(d) => (
          <>
            <KpiRow>
              <MetricCard label="Задолженность агенств" value={formatRub(d.agency_total)} />
              <MetricCard label="Задолженность клиентов" value={formatRub(d.clients_total)} />
            </KpiRow>
            <div className="card">
              <Caption>{`Просроченная ДЗ на ${date} АГЕНСТВА`}</Caption>
              <EqtDebtTable rows={d.agency_rows} />
            </div>
            <div className="card">
              <Caption>{`Просроченная ДЗ на ${date} прямые продажи`}</Caption>
              <EqtDebtTable rows={d.client_rows} />
            </div>
          </>
        )}
      </ReportSection>
    </>
  );
}

export function SalesEqtPaymentsPage({ filter, tab1Filter }: { filter: FilterValue; tab1Filter: FilterValue }) {
  return (
    <div className="page" data-tab1-year={tab1Filter.year}>
      <h2>График поступлений ДС и ДЗ</h2>
      <SalesEqtPaymentPlanCard filter={filter} tab1Filter={tab1Filter} />
      <SalesEqtDebtSection filter={filter} />
    </div>
  );
}
