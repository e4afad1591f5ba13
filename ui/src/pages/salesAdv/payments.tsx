import { useState } from 'react';
import { reportApi } from '../../api/reportApi';
import { PlanFactChart } from '../../charts/Charts';
import { PlanCard, ReportSection, usePlanCard, useReportSection } from '../../charts/report';
import type { FilterValue } from '../../filters/types';
import { todayIso } from '../common/inputs';
import { DaysInput, InputRow } from '../common/layout';
import { DebtDisplayTable, DebtSection, PaymentTables } from '../common/reports';

export function SalesAdvPaymentsSection({ filter }: { filter: FilterValue }) {
  const { orgs, directions } = filter;
  const [days, setDays] = useState(7);
  // The data source takes its own current date: today is always sent as null.
  const state = useReportSection(() => reportApi.salesAdvPayments(days, null, orgs, directions), [days, orgs, directions]);
  return (
    <div className="payments-grid">
      <InputRow label="Платежи за последние">
        <DaysInput value={days} onChange={setDays} />
        <span className="filter-label">дней</span>
        <span className="filter-hint">окно по «Дата оплаты факт» включительно по сегодня</span>
      </InputRow>
      <ReportSection state={state}>{(p) => <PaymentTables data={p} />}</ReportSection>
      <SalesAdvPaymentPlanCard orgs={orgs} directions={directions} />
      <SalesAdvDebtSection orgs={orgs} directions={directions} />
    </div>
  );
}

export function SalesAdvPaymentPlanCard({ orgs, directions }: { orgs: string[]; directions: string[] }) {
  const state = usePlanCard(() => reportApi.salesAdvPaymentPlan(orgs, directions), [orgs, directions]);
  return <PlanCard state={state}>{(months) => <PlanFactChart months={months} />}</PlanCard>;
}

export function SalesAdvDebtSection({ orgs, directions }: { orgs: string[]; directions: string[] }) {
  const [date, setDate] = useState(todayIso);
  const state = useReportSection(() => reportApi.salesAdvDebt(date, orgs, directions), [date, orgs, directions]);
  return (
    <DebtSection date={date} onDateChange={setDate} state={state}>
      {(d) => (
        <>
          <DebtDisplayTable title={`Просроченная ДЗ агентств на ${date}`} rows={d.agency_rows} />
          <DebtDisplayTable title={`Просроченная ДЗ на ${date} прямые продажи`} rows={d.client_rows} />
        </>
      )}
    </DebtSection>
  );
}
