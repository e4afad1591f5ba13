// Layout blocks of the report pages: card with caption, key figures, two-column row, tables, input rows.
import { useMemo, type ReactNode } from 'react';
import type { Num } from '../../api/types';
import { distinctTexts, extremeIndices, textsFor, VirtualTable, type ColumnTexts } from '../../charts/VirtualTable';
import { daysFromInput } from './inputs';

export function Card({ caption, children }: { caption?: string; children?: ReactNode }) {
  return (
    <div className="card">
      {caption !== undefined && <div className="table-caption">{caption}</div>}
      {children}
    </div>
  );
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

/** The hint a card shows in place of a table that has nothing to show. */
export function NoDataHint({ children }: { children: ReactNode }) {
  return (
    <div className="filter-hint" style={{ padding: '12px 0' }}>
      {children}
    </div>
  );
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

/**
 * The scroll box around a small data table of fixed size: `head` goes into thead, `children`
 * into tbody. Tables that grow with the data use `DataTable` or `VirtualTable`.
 */
export function Table({ head, children }: { head: ReactNode; children: ReactNode }) {
  return (
    <div className="table-wrap">
      <table className="data-table">
        <thead>{head}</thead>
        <tbody>{children}</tbody>
      </table>
    </div>
  );
}

export interface Column<R> {
  head: string;
  num?: boolean;
  cell: (row: R) => string;
  /** The amount the cell shows, when its text grows with the amount's magnitude: the widest cell is at an extreme. */
  amount?: (row: R) => Num;
}

/** Texts of each column's width: the extremes of amount columns, every distinct text of the others. */
export function columnTexts<R>(columns: readonly Column<R>[], rows: readonly R[]): ColumnTexts[] {
  return columns.map((c) => {
    if (c.amount) {
      const amount = c.amount;
      return { head: c.head, plain: extremeIndices(rows.length, (i) => amount(rows[i])).map((i) => c.cell(rows[i])) };
    }
    return { head: c.head, plain: distinctTexts(rows.map(c.cell)) };
  });
}

/** One row per entry of `rows`, one cell per column; only the cells in view are drawn. */
export function DataTable<R>({ columns, rows }: { columns: readonly Column<R>[]; rows: readonly R[] }) {
  const texts = useMemo(() => textsFor(rows, columns, () => columnTexts(columns, rows)), [columns, rows]);
  return (
    <VirtualTable
      columns={columns}
      rowCount={rows.length}
      texts={texts}
      cell={(r, c) => {
        const col = columns[c];
        return <td className={col.num ? 'num' : undefined}>{col.cell(rows[r])}</td>;
      }}
    />
  );
}

/** A `filter-row` with its `filter-label` first, then the inputs and any further labels. */
export function InputRow({ label, labelTag = 'span', children }: { label: string; labelTag?: 'span' | 'label'; children: ReactNode }) {
  const Label = labelTag;
  return (
    <div className="filter-row">
      <Label className="filter-label">{label}</Label>
      {children}
    </div>
  );
}

/**
 * Date input. Emptying the field keeps the last date: the input is controlled,
 * so it shows `value` again.
 */
export function DateInput({ value, onChange }: { value: string; onChange: (date: string) => void }) {
  return (
    <input
      type="date"
      className="filter-select"
      value={value}
      onChange={(e) => {
        if (e.target.value !== '') onChange(e.target.value);
      }}
    />
  );
}

/** Number input whose text goes through `parse` on every change; `min`/`max` bound only its arrows. */
export function NumberInput(p: {
  value: number;
  width: number;
  min: number;
  max: number;
  parse: (text: string) => number;
  onChange: (n: number) => void;
}) {
  return (
    <input
      type="number"
      className="filter-select"
      style={{ width: p.width }}
      min={p.min}
      max={p.max}
      value={p.value}
      onChange={(e) => p.onChange(p.parse(e.target.value))}
    />
  );
}

/** Days window input: 1 to 366 on the arrows, anything typed from 1 up. */
export function DaysInput({ value, onChange }: { value: number; onChange: (days: number) => void }) {
  return <NumberInput value={value} width={70} min={1} max={366} parse={daysFromInput} onChange={onChange} />;
}
