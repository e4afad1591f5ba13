import { useState } from 'react';
import { reportApi } from '../../api/reportApi';
import { PlanFactChart } from '../../charts/Charts';
import { formatInt, formatRub } from '../../charts/format';
import { PlanCard, ReportSection, usePlanCard, useReportSection } from '../../charts/report';
import type { FilterValue } from '../../filters/types';
import { DebtDisplayTable } from './tables';
import { daysFromInput, todayIso } from './logic';

export function MetricCard({ label, value }: { label: string; value: string }) {
  return (
    <div className="card metric-card">
      <div className="metric-label">{label}</div>
      <div className="metric-value">{value}</div>
    </div>
  );
}

export function SalesAdvPaymentsSection({ filter }: { filter: FilterValue }) {
  const { orgs, directions } = filter;
  const [days, setDays] = useState(7);
  // The data source takes its own current date: today is always sent as null.
  const state = useReportSection(() => reportApi.salesAdvPayments(days, null, orgs, directions), [days, orgs, directions]);
  return (
    <div style={{ display: 'grid', gap: 16, alignItems: 'start' }}>
      <div className="filter-row">
        <span className="filter-label">Платежи за последние</span>
        <input
          type="number"
          className="filter-select"
          style={{ width: 70 }}
          min={1}
          max={366}
          value={days}
          onChange={(e) => setDays(daysFromInput(e.target.value))}
        />
        <span className="filter-label">дней</span>
        <span className="filter-hint">окно по «Дата оплаты факт» включительно по сегодня</span>
      </div>
      <ReportSection state={state}>
        {(p) => (
          <>
            <div className="card">
              <div className="table-caption">Итого по дням</div>
              <div className="table-wrap">
                <table className="data-table">
                  <thead>
                    <tr>
                      <th>Итого</th>
                      {p.dates.map((d, i) => (
                        <th key={i} className="num">
                          {d}
                        </th>
                      ))}
                      <th className="num">Итого</th>
                    </tr>
                  </thead>
                  <tbody>
                    <tr>
                      <td>Итого</td>
                      {p.totals.map((t, i) => (
                        <td key={i} className="num">
                          {formatInt(t)}
                        </td>
                      ))}
                      <td className="num">{formatInt(p.grand_total)}</td>
                    </tr>
                  </tbody>
                </table>
              </div>
            </div>
            <div className="card">
              <div className="table-caption">{`По клиентам (${p.rows.length})`}</div>
              <div className="table-wrap">
                <table className="data-table">
                  <thead>
                    <tr>
                      <th>Организация</th>
                      <th>Направление деятельности</th>
                      <th>Клиент</th>
                      {p.dates.map((d, i) => (
                        <th key={i} className="num">
                          {d}
                        </th>
                      ))}
                      <th className="num">Итого</th>
                    </tr>
                  </thead>
                  <tbody>
                    {p.rows.map((r, i) => (
                      <tr key={i}>
                        <td>{r.org}</td>
                        <td>{r.direction}</td>
                        <td>{r.client}</td>
                        {r.by_date.map((v, j) => (
                          <td key={j} className="num">
                            {formatInt(v)}
                          </td>
                        ))}
                        <td className="num">{formatInt(r.total)}</td>
                      </tr>
                    ))}
                  </tbody>
                </table>
              </div>
            </div>
          </>
        )}
      </ReportSection>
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
    <>
      <div className="filter-row">
        <span className="filter-label">Дебиторская задолженность на</span>
        <input
          type="date"
          className="filter-select"
          value={date}
          onChange={(e) => {
            if (e.target.value !== '') setDate(e.target.value);
          }}
        />
      </div>
      <ReportSection state={state}>
        {(d) => (
          <>
            <div className="kpi-row">
              <MetricCard label="Задолженность агентств" value={formatRub(d.agency_total)} />
              <MetricCard label="Задолженность клиентов" value={formatRub(d.clients_total)} />
            </div>
            <DebtDisplayTable title={`Просроченная ДЗ агентств на ${date}`} rows={d.agency_rows} />
            <DebtDisplayTable title={`Просроченная ДЗ на ${date} прямые продажи`} rows={d.client_rows} />
          </>
        )}
      </ReportSection>
    </>
  );
}
