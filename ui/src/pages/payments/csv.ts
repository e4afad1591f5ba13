import type { Num, PlanFactCohort, PlanFactRow } from '../../api/types';

type SummaryKey = 'fact_sum' | 'plan_sum' | 'debt' | 'debt_cum' | 'fact_eom' | 'debt_eom';

/** The six summary columns after the fact months, in display order. */
export const PLAN_FACT_SUMMARY: readonly { key: SummaryKey; label: string }[] = [
  { key: 'fact_sum', label: 'Сумма факт поступлений' },
  { key: 'plan_sum', label: 'Сумма план поступлений' },
  { key: 'debt', label: 'Долг' },
  { key: 'debt_cum', label: 'Долг нараст итогом' },
  { key: 'fact_eom', label: 'Факт на конец месяца' },
  { key: 'debt_eom', label: 'Долг на конец месяца' },
];

export const PLAN_FACT_KEY_HEADING = 'payment_month_plan';
export const PLAN_FACT_CSV_NAME = 'План-факт поступления ДС.csv';
export const PLAN_FACT_CSV_TYPE = 'text/csv;charset=utf-8';

/** The number cells of one row: the fact-month cells, then the six summary values. */
export function planFactRowValues(row: PlanFactRow): Num[] {
  return [...row.cells, ...PLAN_FACT_SUMMARY.map((s) => row[s.key])];
}

/**
 * A whole number in plain digits: halves go up (2.5 → 3, −2.5 → −2), never an
 * exponent, never "-0"; a missing value is 0.
 */
export function csvWholeNumber(n: Num | undefined): string {
  if (n === null || n === undefined || !Number.isFinite(n)) return '0';
  const r = Math.round(n);
  if (r === 0) return '0';
  const s = String(r);
  // From 1e21 on String() switches to exponent form: spell out its digits.
  const m = /^(-?)(\d)(?:\.(\d+))?e\+(\d+)$/.exec(s);
  if (!m) return s;
  const digits = m[2] + (m[3] ?? '');
  return m[1] + digits + '0'.repeat(Number(m[4]) - (digits.length - 1));
}

// Texts are written as they are; only a text that would otherwise break the
// line into other fields or lines is quoted (quotes inside doubled).
function csvText(s: string): string {
  return /[;"\r\n]/.test(s) ? `"${s.replace(/"/g, '""')}"` : s;
}

function line(key: string, values: Num[]): string {
  return [csvText(key), ...values.map(csvWholeNumber)].join(';');
}

/** The whole file text, byte-order mark first; lines joined by LF, none after the last. */
export function buildPlanFactCsv(cohort: PlanFactCohort): string {
  const lines = [
    [PLAN_FACT_KEY_HEADING, ...cohort.fact_months, ...PLAN_FACT_SUMMARY.map((s) => s.label)].map(csvText).join(';'),
    ...cohort.rows.map((r) => line(r.plan_month, planFactRowValues(r))),
  ];
  if (cohort.total) lines.push(line(cohort.total.plan_month, planFactRowValues(cohort.total)));
  return `\uFEFF${lines.join('\n')}`;
}

/** Offers the cohort to the web view as a file download. */
export function exportPlanFactCsv(cohort: PlanFactCohort): void {
  const blob = new Blob([buildPlanFactCsv(cohort)], { type: PLAN_FACT_CSV_TYPE });
  const url = URL.createObjectURL(blob);
  const a = document.createElement('a');
  a.href = url;
  a.download = PLAN_FACT_CSV_NAME;
  a.click();
  URL.revokeObjectURL(url);
}
