import { useState } from 'react';
import { reportApi } from '../../api/reportApi';
import type { MegaPaymentPlan, SalesAdvPayments, SalesMegaDebt } from '../../api/types';
import { PlanCard, ReportSection, usePlanCard, useReportSection } from '../../charts/report';
import type { FilterValue } from '../../filters/types';
import { todayIso } from '../common/inputs';
import { DaysInput, InputRow } from '../common/layout';
import { CaptionedPlanChart, DebtDisplayTable, DebtSection, PaymentTables } from '../common/reports';
import { DebtByMonthTable } from './blocks';
import { megaScope, megaScopeKey } from './logic';

// The sections below render fragments: their rows and cards stand directly in the page grid.

export function SalesMegaPaymentsSection({ filter }: { filter: FilterValue }) {
  const [days, setDays] = useState(7);
  const key = megaScopeKey(filter);
  const state = useReportSection<SalesAdvPayments>(() => {
    const s = megaScope(filter);
    return reportApi.salesMegaPayments(days, null, s.year, s.orgs, s.directions, s.managers, s.brands, s.mediaTypes);
  }, [days, key]);
  return (
    <>
      <InputRow label="Платежи за последние n дней">
        <DaysInput value={days} onChange={setDays} />
      </InputRow>
      <ReportSection state={state}>{(d) => <PaymentTables data={d} />}</ReportSection>
    </>
  );
}

export function SalesMegaPaymentPlanCard({ filter }: { filter: FilterValue }) {
  const key = megaScopeKey(filter);
  const state = usePlanCard<MegaPaymentPlan>(() => {
    const s = megaScope(filter);
    return reportApi.salesMegaPaymentPlan(s.year, s.orgs, s.directions, s.managers, s.brands, s.mediaTypes);
  }, [key]);
  // The price type is not sent; it only names the caption.
  return <PlanCard state={state}>{(d) => <CaptionedPlanChart plan={d} priceType={filter.priceType} />}</PlanCard>;
}

export function SalesMegaDebtSection({ filter }: { filter: FilterValue }) {
  const [date, setDate] = useState(() => todayIso());
  const key = megaScopeKey(filter);
  const state = useReportSection<SalesMegaDebt>(() => {
    const s = megaScope(filter);
    return reportApi.salesMegaDebt(date, s.year, s.orgs, s.directions, s.managers, s.brands, s.mediaTypes);
  }, [date, key]);
  return (
    <DebtSection date={date} onDateChange={setDate} state={state}>
      {(d) => (
        <>
          <DebtDisplayTable title={`Просроченная ДЗ на ${date}`} rows={d.rows} />
          <DebtByMonthTable title={`Просроченная ДЗ за мес размещений на ${date}`} rows={d.by_month} />
        </>
      )}
    </DebtSection>
  );
}

export function SalesMegaPaymentsPage({ filter }: { filter: FilterValue }) {
  return (
    <div className="page">
      <h2>График поступлений ДС и ДЗ</h2>
      <SalesMegaPaymentsSection filter={filter} />
      <SalesMegaPaymentPlanCard filter={filter} />
      <SalesMegaDebtSection filter={filter} />
    </div>
  );
}
