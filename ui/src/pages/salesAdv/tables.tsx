import type { DebtDisplayRow, TeamSalesTable } from '../../api/types';
import { formatRub, formatRubKop } from '../../charts/format';
import { deltaColor, deltaText } from './logic';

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
    <div className="card">
      <div className="table-caption">{`${title} (${rows.length})`}</div>
      <div className="table-wrap">
        <table className="data-table">
          <thead>
            <tr>
              {DEBT_COLUMNS.map((c) => (
                <th key={c.field} className={c.field === 'debt' ? 'num' : undefined}>
                  {c.caption}
                </th>
              ))}
            </tr>
          </thead>
          <tbody>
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
          </tbody>
        </table>
      </div>
    </div>
  );
}

export function TeamTables({ tables, prevYear }: { tables: TeamSalesTable[]; prevYear: number }) {
  return (
    <>
      {tables.map((t) => (
        <div key={t.team} className="card">
          {t.team !== 'FREELANCE' && <div className="table-caption">{t.team}</div>}
          <div className="table-wrap">
            <table className="data-table">
              <thead>
                <tr>
                  <th>Менеджер</th>
                  <th className="num">Стоимость NET (факт)</th>
                  <th className="num">{`Стоимость NET ${prevYear}`}</th>
                  <th className="num">delta_стоимость</th>
                  <th className="num">Стоимость NET RADO</th>
                  <th className="num">ИТОГО Стоимость NET</th>
                </tr>
              </thead>
              <tbody>
                {t.rows.map((r) => (
                  <tr key={r.manager}>
                    <td>{r.manager}</td>
                    <td className="num">{formatRub(r.net_current)}</td>
                    <td className="num">{formatRub(r.net_previous)}</td>
                    <td className="num" style={{ color: deltaColor(r.delta) }}>
                      {deltaText(r.delta)}
                    </td>
                    <td className="num">{formatRub(r.net_mega)}</td>
                    <td className="num">{formatRub(r.total_net)}</td>
                  </tr>
                ))}
              </tbody>
            </table>
          </div>
        </div>
      ))}
    </>
  );
}
