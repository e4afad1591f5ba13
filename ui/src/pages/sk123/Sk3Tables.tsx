import type { ReactNode } from 'react';
import type { Num, Sk3PayTable, Sk3Pivot } from '../../api/types';
import { formatNum } from '../../charts/format';
import { NO_DATA_HINT } from './SkGroupPivot';

function NumCell({ value }: { value: Num | undefined }) {
  return <td className="num">{value === null || value === undefined ? '' : formatNum(value)}</td>;
}

function QuarterHeads({ quarters }: { quarters: readonly number[] }) {
  return (
    <>
      {quarters.map((q, i) => (
        <th key={i} className="num">
          {String(q)}
        </th>
      ))}
    </>
  );
}

function Card({ title, empty, children }: { title: string; empty: boolean; children: () => ReactNode }) {
  return (
    <div className="card">
      <div className="table-caption">{title}</div>
      {empty ? (
        <div className="filter-hint" style={{ padding: '12px 0' }}>
          {NO_DATA_HINT}
        </div>
      ) : (
        <div className="table-wrap">
          <table className="data-table">{children()}</table>
        </div>
      )}
    </div>
  );
}

/** Client by quarter with an "All" column and an "All" row. */
export function Sk3PivotTable({ title, pivot }: { title: string; pivot: Sk3Pivot }) {
  return (
    <Card title={title} empty={pivot.quarters.length === 0}>
      {() => (
        <>
          <thead>
            <tr>
              <th>Клиент</th>
              <QuarterHeads quarters={pivot.quarters} />
              <th className="num">All</th>
            </tr>
          </thead>
          <tbody>
            {pivot.rows.map((row, r) => (
              <tr key={r}>
                <td>{row.client}</td>
                {row.cells.map((c, i) => (
                  <NumCell key={i} value={c} />
                ))}
                <NumCell value={row.all} />
              </tr>
            ))}
            <tr style={{ fontWeight: 600 }}>
              <td>All</td>
              {pivot.all_row.map((c, i) => (
                <NumCell key={i} value={c} />
              ))}
            </tr>
          </tbody>
        </>
      )}
    </Card>
  );
}

/** Recipient by quarter; no totals. */
export function Sk3PayTableView({ title, pay }: { title: string; pay: Sk3PayTable }) {
  return (
    <Card title={title} empty={pay.rows.length === 0}>
      {() => (
        <>
          <thead>
            <tr>
              <th>Клиент</th>
              <QuarterHeads quarters={pay.quarters} />
            </tr>
          </thead>
          <tbody>
            {pay.rows.map((row, r) => (
              <tr key={r}>
                <td>{row.recipient}</td>
                {row.cells.map((c, i) => (
                  <NumCell key={i} value={c} />
                ))}
              </tr>
            ))}
          </tbody>
        </>
      )}
    </Card>
  );
}
