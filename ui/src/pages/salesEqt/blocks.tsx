import type { ReactNode } from 'react';

// Layout blocks of the equipment pages (page container, key figures, tables, input row).

/** Local calendar date as YYYY-MM-DD. */
export function todayIso(now: Date = new Date()): string {
  return new Date(now.getTime() - now.getTimezoneOffset() * 60_000).toISOString().slice(0, 10);
}

export function Caption({ children }: { children: ReactNode }) {
  return <div className="table-caption">{children}</div>;
}

export function MetricCard({ label, value }: { label: string; value: string }) {
  return (
    <div className="card metric-card">
      <div className="metric-label">{label}</div>
      <div className="metric-value">{value}</div>
    </div>
  );
}

export function KpiRow({ children }: { children: ReactNode }) {
  return <div className="kpi-row">{children}</div>;
}

/** Two cells of equal width; without `right` the second cell is an empty element. */
export function Grid2({ left, right }: { left: ReactNode; right?: ReactNode }) {
  return (
    <div className="grid-2col">
      {left}
      {right ?? <div />}
    </div>
  );
}

export interface Column<R> {
  head: string;
  num?: boolean;
  cell: (row: R) => ReactNode;
}

export function DataTable<R>({ columns, rows }: { columns: readonly Column<R>[]; rows: readonly R[] }) {
  return (
    <div className="table-wrap">
      <table className="data-table">
        <thead>
          <tr>
            {columns.map((c, i) => (
              <th key={i} className={c.num ? 'num' : undefined}>
                {c.head}
              </th>
            ))}
          </tr>
        </thead>
        <tbody>
          {rows.map((r, ri) => (
            <tr key={ri}>
              {columns.map((c, ci) => (
                <td key={ci} className={c.num ? 'num' : undefined}>
                  {c.cell(r)}
                </td>
              ))}
            </tr>
          ))}
        </tbody>
      </table>
    </div>
  );
}

/**
 * Label and date input. Emptying the field keeps the last date: the input is
 * controlled, so it shows `value` again.
 */
export function DateInputRow({ label, value, onChange }: { label: string; value: string; onChange: (d: string) => void }) {
  return (
    <div className="filter-row">
      <label className="filter-label">{label}</label>
      <input
        type="date"
        className="filter-select"
        value={value}
        onChange={(e) => {
          if (e.target.value !== '') onChange(e.target.value);
        }}
      />
    </div>
  );
}
