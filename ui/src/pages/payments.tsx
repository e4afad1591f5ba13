import { useMemo } from 'react';
import { reportApi } from '../api/reportApi';
import type { PlanFactCohort, PlanFactRow } from '../api/types';
import { formatRub } from '../charts/format';
import { boldLastRow, columnExtremeTexts, distinctTexts, VirtualTable, type ColumnTexts, type VirtualColumn } from '../charts/VirtualTable';
import { ReportSection, useReportSection } from '../charts/report';
import type { FilterValue } from '../filters/types';
import { Card, NoDataHint } from './common/layout';
import { exportPlanFactCsv, PLAN_FACT_KEY_HEADING, PLAN_FACT_SUMMARY, planFactRowValues } from './payments/csv';

function PlanFactTable({ cohort, total }: { cohort: PlanFactCohort; total: PlanFactRow }) {
  const { fact_months, rows } = cohort;
  const columns = useMemo<VirtualColumn[]>(
    () => [
      { head: PLAN_FACT_KEY_HEADING },
      ...fact_months.map((m) => ({ head: m, num: true })),
      ...PLAN_FACT_SUMMARY.map((s) => ({ head: s.label, num: true })),
    ],
    [fact_months],
  );
  const values = useMemo(() => rows.map(planFactRowValues), [rows]);
  const totalValues = useMemo(() => planFactRowValues(total), [total]);
  const texts = useMemo<ColumnTexts[]>(() => {
    const extremes = columnExtremeTexts(values, columns.length - 1, formatRub);
    return columns.map((col, c) =>
      c === 0
        ? { head: PLAN_FACT_KEY_HEADING, plain: distinctTexts(rows.map((r) => r.plan_month)), bold: ['Total'] }
        : { head: String(col.head), plain: extremes[c - 1], bold: [formatRub(totalValues[c - 1])] },
    );
  }, [columns, rows, values, totalValues]);
  return (
    <VirtualTable
      columns={columns}
      rowCount={rows.length + 1}
      texts={texts}
      rowProps={boldLastRow(rows.length + 1)}
      cell={(r, c) => {
        const last = r === rows.length;
        if (c === 0) return <td>{last ? 'Total' : rows[r].plan_month}</td>;
        return <td className="num">{formatRub((last ? totalValues : values[r])[c - 1])}</td>;
      }}
    />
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
          <PlanFactTable cohort={cohort} total={total} />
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
