import { useState } from 'react';
import { reportApi } from '../../api/reportApi';
import type { MegaPaymentPlan, SalesAdvPayments, SalesMegaDebt } from '../../api/types';
import { PlanFactChart } from '../../charts/Charts';
import { formatRub } from '../../charts/format';
import { PlanCard, ReportSection, usePlanCard, useReportSection } from '../../charts/report';
import type { FilterValue } from '../../filters/types';
import { DebtByMonthTable, DebtDisplayTable, InputRow, KpiRow, PaymentTables } from './blocks';
import { dateFromInput, daysFromInput, megaScope, megaScopeKey, planCaption, todayIso } from './logic';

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
        <input
          type="number"
          className="filter-select"
          style={{ width: 70 }}
          min={1}
          max={366}
          value={days}
          onChange={(e) => setDays(daysFromInput(e.target.value))}
        />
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
  return (
    <PlanCard state={state}>
      {(d) => (
        <>
          <div className="table-caption">{planCaption(d.leaked_year, filter.priceType)}</div>
          <PlanFactChart months={d.months} />
        </>
      )}
    </PlanCard>
  );
}

export function SalesMegaDebtSection({ filter }: { filter: FilterValue }) {
  const [date, setDate] = useState(() => todayIso());
  const key = megaScopeKey(filter);
  const state = useReportSection<SalesMegaDebt>(() => {
    const s = megaScope(filter);
    return reportApi.salesMegaDebt(date, s.year, s.orgs, s.directions, s.managers, s.brands, s.mediaTypes);
  }, [date, key]);
  return (
    <>
      <InputRow label="Дебиторская задолженность на">
        <input
          type="date"
          className="filter-select"
          value={date}
          onChange={(e) => {
            const next = dateFromInput(e.target.value);
            if (next !== null) setDate(next);
          }}
        />
      </InputRow>
      <ReportSection state={state}>
        {(d) => (
          <>
            <KpiRow
              items={[
                ['Задолженность агентств', formatRub(d.agency_total)],
                ['Задолженность клиентов', formatRub(d.clients_total)],
              ]}
            />
            <DebtDisplayTable title={`Просроченная ДЗ на ${date}`} rows={d.rows} />
            <DebtByMonthTable title={`Просроченная ДЗ за мес размещений на ${date}`} rows={d.by_month} />
          </>
        )}
      </ReportSection>
    </>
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
