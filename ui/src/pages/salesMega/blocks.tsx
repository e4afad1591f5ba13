// Layout blocks of the Sales Mega pages (the Sales Eqt pages use the same forms).
import type { ReactNode } from 'react';
import { formatInt, formatRubKop } from '../../charts/format';
import type { DebtByMonthRow, DebtDisplayRow, SalesAdvPayments } from '../../api/types';
import { countCaption } from './logic';

export function Card({ caption, children }: { caption?: string; children?: ReactNode }) {
  return (
    <div className="card">
      {caption !== undefined && <div className="table-caption">{caption}</div>}
      {children}
    </div>
  );
}

export function KpiRow({ items }: { items: readonly (readonly [string, string])[] }) {
  return (
    <div className="kpi-row">
      {items.map(([label, value]) => (
        <div key={label} className="card metric-card">
          <div className="metric-label">{label}</div>
          <div className="metric-value">{value}</div>
        </div>
      ))}
    </div>
  );
}

export function Grid2({ left, right }: { left: ReactNode; right?: ReactNode }) {
  return (
    <div className="grid-2col">
      {left}
      {right ?? <div />}
    </div>
  );
}

/** A labelled input: `filter-row` with its `filter-label` and the input itself. */
export function InputRow({ label, children }: { label: string; children: ReactNode }) {
  return (
    <div className="filter-row">
      <span className="filter-label">{label}</span>
      {children}
    </div>
  );
}

function Table({ head, children }: { head: ReactNode; children: ReactNode }) {
  return (
    <div className="table-wrap">
      <table className="data-table">
        <thead>{head}</thead>
        <tbody>{children}</tbody>
      </table>
    </div>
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

const DEBT_TEXT_COLUMNS: readonly (readonly [Exclude<keyof DebtDisplayRow, 'debt'>, string])[] = [
  ['agency', 'Агентство'],
  ['link', 'Ссылка'],
  ['manager', 'Менеджер'],
  ['client_legal', 'ЮрЛ Клиента'],
  ['client', 'Клиент'],
  ['network', 'Сеть'],
  ['order_bill', 'Заказ-Счет'],
  ['appendix', 'Приложение'],
  ['placement_month', 'месяц размещения'],
  ['payment_plan_date', 'ДатаОплаты (РО)'],
];

export function DebtDisplayTable({ title, rows }: { title: string; rows: DebtDisplayRow[] }) {
  return (
    <Card caption={countCaption(title, rows.length)}>
      <Table
        head={
          <tr>
            {DEBT_TEXT_COLUMNS.map(([, caption]) => (
              <th key={caption}>{caption}</th>
            ))}
            <th className="num">Долг</th>
          </tr>
        }
      >
        {rows.map((r, i) => (
          <tr key={i}>
            {DEBT_TEXT_COLUMNS.map(([field]) => (
              <td key={field}>{String(r[field] ?? '')}</td>
            ))}
            <td className="num">{formatRubKop(r.debt)}</td>
          </tr>
        ))}
      </Table>
    </Card>
  );
}

export function DebtByMonthTable({ title, rows }: { title: string; rows: DebtByMonthRow[] }) {
  return (
    <Card caption={title}>
      <Table
        head={
          <tr>
            <th>по</th>
            <th className="num">Долг</th>
          </tr>
        }
      >
        {rows.map((r, i) => (
          <tr key={i}>
            <td>{r.month}</td>
            <td className="num">{formatRubKop(r.debt)}</td>
          </tr>
        ))}
      </Table>
    </Card>
  );
}
