// Report blocks that several tabs show alike: receivables, payments pivot, captioned plan chart.
import type { ReactNode } from 'react';
import type { DebtDisplayRow, MegaPaymentPlan, Num, SalesAdvPayments } from '../../api/types';
import { PlanFactChart } from '../../charts/Charts';
import { formatInt, formatRub, formatRubKop } from '../../charts/format';
import { ReportSection, type SectionState } from '../../charts/report';
import { countCaption, planCaption } from './captions';
import { Card, DateInput, InputRow, KpiRow, MetricCard, Table } from './layout';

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

/** Receivables as the data source ordered and totalled them: no sorting, no totals row. */
export function DebtDisplayTable({ title, rows }: { title: string; rows: DebtDisplayRow[] }) {
  return (
    <Card caption={countCaption(title, rows.length)}>
      <Table
        head={
          <tr>
            {DEBT_COLUMNS.map((c) => (
              <th key={c.field} className={c.field === 'debt' ? 'num' : undefined}>
                {c.caption}
              </th>
            ))}
          </tr>
        }
      >
        {rows.map((row, i) => (
          <tr key={i}>
            {DEBT_COLUMNS.map((c) =>
              c.field === 'debt' ? (
                <td key={c.field} className="num">
                  {formatRubKop(row.debt)}
                </td>
              ) : (
                <td key={c.field}>{String(row[c.field as DebtTextField])}</td>
              ),
            )}
          </tr>
        ))}
      </Table>
    </Card>
  );
}

/** Payments of the window pivoted by date: the totals row, then one row per client. */
export function PaymentTables({ data }: { data: SalesAdvPayments }) {
  const dateHeads = data.dates.map((d, i) => (
    <th key={i} className="num">
      {d}
    </th>
  ));
  return (
    <>
      <Card caption="Итого по дням">
        <Table
          head={
            <tr>
              <th>Итого</th>
              {dateHeads}
              <th className="num">Итого</th>
            </tr>
          }
        >
          <tr>
            <td>Итого</td>
            {data.totals.map((v, i) => (
              <td key={i} className="num">
                {formatInt(v)}
              </td>
            ))}
            <td className="num">{formatInt(data.grand_total)}</td>
          </tr>
        </Table>
      </Card>
      <Card caption={countCaption('По клиентам', data.rows.length)}>
        <Table
          head={
            <tr>
              <th>Организация</th>
              <th>Направление деятельности</th>
              <th>Клиент</th>
              {dateHeads}
              <th className="num">Итого</th>
            </tr>
          }
        >
          {data.rows.map((r, i) => (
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
        </Table>
      </Card>
    </>
  );
}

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
