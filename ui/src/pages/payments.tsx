import { reportApi } from '../api/reportApi';
import type { PlanFactCohort, PlanFactRow } from '../api/types';
import { formatRub } from '../charts/format';
import { ReportSection, useReportSection } from '../charts/report';
import type { FilterValue } from '../filters/types';
import { Card, NoDataHint, Table } from './common/layout';
import { exportPlanFactCsv, PLAN_FACT_KEY_HEADING, PLAN_FACT_SUMMARY, planFactRowValues } from './payments/csv';

function RowCells({ row }: { row: PlanFactRow }) {
  return (
    <>
      {planFactRowValues(row).map((v, i) => (
        <td key={i} className="num">
          {formatRub(v)}
        </td>
      ))}
    </>
  );
}

function PlanFactCard({ cohort }: { cohort: PlanFactCohort }) {
  const total = cohort.total;
  return (
    <Card caption="📊 График поступлений и факт оплата по месяцам">
      {total === null ? (
        <NoDataHint>No data available to display</NoDataHint>
      ) : (
        <>
          <Table
            head={
              <tr>
                <th>{PLAN_FACT_KEY_HEADING}</th>
                {cohort.fact_months.map((m, i) => (
                  <th key={`m${i}`} className="num">
                    {m}
                  </th>
                ))}
                {PLAN_FACT_SUMMARY.map((s) => (
                  <th key={s.key} className="num">
                    {s.label}
                  </th>
                ))}
              </tr>
            }
          >
            {cohort.rows.map((row, i) => (
              <tr key={i}>
                <td>{row.plan_month}</td>
                <RowCells row={row} />
              </tr>
            ))}
            <tr style={{ fontWeight: 600 }}>
              <td>Total</td>
              <RowCells row={total} />
            </tr>
          </Table>
          <div style={{ marginTop: 12 }}>
            <button type="button" className="chip chip-active" onClick={() => exportPlanFactCsv(cohort)}>
              📥 Экспортировать в Excel
            </button>
          </div>
        </>
      )}
    </Card>
  );
}

export function PaymentsPage({ filter }: { filter: FilterValue }) {
  const state = useReportSection(
    () =>
      reportApi.paymentsPlanFact(
        filter.years.map((y) => Number.parseInt(y, 10)),
        filter.orgs,
        filter.directions,
      ),
    [filter],
  );
  return (
    <div className="page" data-page="payments/sk12">
      <ReportSection state={state}>{(cohort) => <PlanFactCard cohort={cohort} />}</ReportSection>
    </div>
  );
}
