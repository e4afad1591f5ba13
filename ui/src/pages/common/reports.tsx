// Report blocks that several tabs show alike: receivables, payments pivot, captioned plan chart.
import { useMemo, type ReactNode } from 'react';
import type { DebtDisplayRow, MegaPaymentPlan, Num, SalesAdvPayments } from '../../api/types';
import { PlanFactChart } from '../../charts/Charts';
import { formatInt, formatRub, formatRubKop } from '../../charts/format';
import { ReportSection, type SectionState } from '../../charts/report';
import { countCaption, planCaption } from './captions';
import { columnExtremeTexts, distinctTexts, extremeTexts, textsFor, VirtualTable, type ColumnTexts, type VirtualColumn } from '../../charts/VirtualTable';
import { Card, DataTable, DateInput, InputRow, KpiRow, MetricCard, type Column } from './layout';

type DebtTextField = Exclude<keyof DebtDisplayRow, 'debt'>;

export const DEBT_COLUMNS: readonly { field: keyof DebtDisplayRow; caption: string }[] = [
  { field: 'agency', caption: 'Агентство' },
  { field: 'link', caption: 'Ссылка' },
  { field: 'manager', caption: 'Менеджер' },
  { field: 'client_legal', caption: 'ЮрЛ Клиента' },
  { field: 'client', caption: 'Клиент' },
  { field: 'network', caption: 'Сеть' },
  { field: 'order_bill', caption: 'Заказ-Счет' },
  { field: 'appendix', caption: 'Приложение' },
  { field: 'placement_month', caption: 'месяц размещения' },
  { field: 'payment_plan_date', caption: 'ДатаОплаты (РО)' },
  { field: 'debt', caption: 'Долг' },
];

const DEBT_TABLE_COLUMNS: readonly Column<DebtDisplayRow>[] = DEBT_COLUMNS.map(({ field, caption }) =>
  field === 'debt'
    ? { head: caption, num: true, cell: (r) => formatRubKop(r.debt), amount: (r) => r.debt }
    : { head: caption, cell: (r) => String(r[field as DebtTextField]) },
);

/** Receivables as the data source ordered and totalled them: no sorting, no totals row. */
export function DebtDisplayTable({ title, rows }: { title: string; rows: DebtDisplayRow[] }) {
  return (
    <Card caption={countCaption(title, rows.length)}>
      <DataTable columns={DEBT_TABLE_COLUMNS} rows={rows} />
    </Card>
  );
}

// Columns of the payments pivots: the leading text columns, one per date, then the total.
function paymentColumns(lead: readonly string[], dates: readonly string[]): VirtualColumn[] {
  return [
    ...lead.map((head) => ({ head })),
    ...dates.map((d) => ({ head: d, num: true })),
    { head: 'Итого', num: true },
  ];
}

/** Payments of the window pivoted by date: the totals row, then one row per client. */
export function PaymentTables({ data }: { data: SalesAdvPayments }) {
  const { dates, rows, totals } = data;
  const totalColumns = useMemo(() => paymentColumns(['Итого'], dates), [dates]);
  const totalTexts = useMemo(
    () =>
      textsFor(data, 'totals', (): ColumnTexts[] => [
        { head: 'Итого', plain: ['Итого'] },
        ...dates.map((d, j) => ({ head: d, plain: [formatInt(totals[j])] })),
        { head: 'Итого', plain: [formatInt(data.grand_total)] },
      ]),
    [data],
  );
  const clientColumns = useMemo(() => paymentColumns(CLIENT_HEADS, dates), [dates]);
  const clientTexts = useMemo(() => textsFor(data, 'clients', (): ColumnTexts[] => {
    const byDate = columnExtremeTexts(
      rows.map((r) => r.by_date),
      dates.length,
      formatInt,
    );
    return [
      { head: CLIENT_HEADS[0], plain: distinctTexts(rows.map((r) => r.org)) },
      { head: CLIENT_HEADS[1], plain: distinctTexts(rows.map((r) => r.direction)) },
      { head: CLIENT_HEADS[2], plain: distinctTexts(rows.map((r) => r.client)) },
      ...dates.map((d, j) => ({ head: d, plain: byDate[j] })),
      { head: 'Итого', plain: extremeTexts(rows.length, (i) => rows[i].total, formatInt) },
    ];
  }), [data]);
  const n = dates.length;
  return (
    <>
      <Card caption="Итого по дням">
        <VirtualTable
          columns={totalColumns}
          rowCount={1}
          texts={totalTexts}
          cell={(_, c) =>
            c === 0 ? <td>Итого</td> : <td className="num">{formatInt(c <= n ? totals[c - 1] : data.grand_total)}</td>
          }
        />
      </Card>
      <Card caption={countCaption('По клиентам', rows.length)}>
        <VirtualTable
          columns={clientColumns}
          rowCount={rows.length}
          texts={clientTexts}
          cell={(ri, c) => {
            const r = rows[ri];
            if (c < 3) return <td>{c === 0 ? r.org : c === 1 ? r.direction : r.client}</td>;
            return <td className="num">{formatInt(c - 3 < n ? r.by_date[c - 3] : r.total)}</td>;
          }}
        />
      </Card>
    </>
  );
}

const CLIENT_HEADS = ['Организация', 'Направление деятельности', 'Клиент'] as const;

/** Content of a plan card whose answer names the leaked year: caption, then the chart. */
export function CaptionedPlanChart({ plan, priceType }: { plan: MegaPaymentPlan; priceType: string }) {
  return (
    <>
      <div className="table-caption">{planCaption(plan.leaked_year, priceType)}</div>
      <PlanFactChart months={plan.months} />
    </>
  );
}

/**
 * Receivables of the payments pages: the as-of date row, then the section display with
 * the agency and client totals above the page's own tables. The row and the section
 * stand directly in the surrounding container.
 */
export function DebtSection<T extends { agency_total: Num; clients_total: Num }>(p: {
  date: string;
  onDateChange: (date: string) => void;
  state: SectionState<T>;
  agencyLabel?: string;
  labelTag?: 'span' | 'label';
  children: (debt: T) => ReactNode;
}) {
  return (
    <>
      <InputRow label="Дебиторская задолженность на" labelTag={p.labelTag}>
        <DateInput value={p.date} onChange={p.onDateChange} />
      </InputRow>
      <ReportSection state={p.state}>
        {(d) => (
          <>
            <KpiRow>
              <MetricCard label={p.agencyLabel ?? 'Задолженность агентств'} value={formatRub(d.agency_total)} />
              <MetricCard label="Задолженность клиентов" value={formatRub(d.clients_total)} />
            </KpiRow>
            {p.children(d)}
          </>
        )}
      </ReportSection>
    </>
  );
}
