import { useState } from 'react';
import { reportApi } from '../../api/reportApi';
import type { EqtDebtRow } from '../../api/types';
import { formatRubKop } from '../../charts/format';
import { PlanCard, usePlanCard, useReportSection } from '../../charts/report';
import type { FilterValue } from '../../filters/types';
import { todayIso } from '../common/inputs';
import { Card, DataTable, type Column } from '../common/layout';
import { CaptionedPlanChart, DebtSection } from '../common/reports';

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

export function SalesEqtPaymentPlanCard({ filter, tab1Filter }: { filter: FilterValue; tab1Filter: FilterValue }) {
  const args = paymentPlanArgs(filter, tab1Filter);
  // Compared by content: a new filter object with the same six values sends nothing.
  const state = usePlanCard(() => reportApi.salesEqtPaymentPlan(...args), [JSON.stringify(args)]);
  return <PlanCard state={state}>{(d) => <CaptionedPlanChart plan={d} priceType={tab1Filter.priceType} />}</PlanCard>;
}

const DEBT_COLUMNS: readonly Column<EqtDebtRow>[] = [
  { head: 'Агентство', cell: (r) => r.agency },
  { head: 'Менеджер', cell: (r) => r.manager },
  { head: 'Клиент', cell: (r) => r.client },
  { head: 'по', cell: (r) => r.placement_month },
  { head: 'Долг', num: true, cell: (r) => formatRubKop(r.debt), amount: (r) => r.debt },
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
  // The agency label is spelled so on this page.
  return (
    <DebtSection date={date} onDateChange={setDate} state={state} agencyLabel="Задолженность агенств" labelTag="label">
      {(d) => (
        <>
          <Card caption={`Просроченная ДЗ на ${date} АГЕНСТВА`}>
            <EqtDebtTable rows={d.agency_rows} />
          </Card>
          <Card caption={`Просроченная ДЗ на ${date} прямые продажи`}>
            <EqtDebtTable rows={d.client_rows} />
          </Card>
        </>
      )}
    </DebtSection>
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
