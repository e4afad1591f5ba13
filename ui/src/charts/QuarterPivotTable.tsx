import { useMemo } from 'react';
import type { Num, QuarterPivot } from '../api/types';
import { formatRub } from './format';
import { distinctTexts, extremeTexts, textsFor, VirtualTable, type ColumnTexts, type VirtualColumn } from './VirtualTable';

const cellText = (c: Num | undefined) => (c === null || c === undefined ? '' : formatRub(c));

export function QuarterPivotTable({ pivot, keyLabel }: { pivot: QuarterPivot; keyLabel: string }) {
  const { quarters, rows } = pivot;
  const n = quarters.length;
  const columns = useMemo<VirtualColumn[]>(
    () => [{ head: keyLabel }, ...quarters.map((q) => ({ head: String(q), num: true })), { head: 'Итого', num: true }],
    [quarters, keyLabel],
  );
  const texts = useMemo(
    () =>
      textsFor(pivot, keyLabel, (): ColumnTexts[] => [
        { head: keyLabel, plain: distinctTexts(rows.map((r) => r.key)) },
        ...quarters.map((q, j) => ({ head: String(q), plain: extremeTexts(rows.length, (i) => rows[i].cells[j], cellText) })),
        { head: 'Итого', plain: extremeTexts(rows.length, (i) => rows[i].total, formatRub) },
      ]),
    [pivot, keyLabel],
  );
  return (
    <VirtualTable
      columns={columns}
      rowCount={rows.length}
      texts={texts}
      cell={(ri, c) => {
        const row = rows[ri];
        if (c === 0) return <td>{row.key}</td>;
        return <td className="num">{c <= n ? cellText(row.cells[c - 1]) : formatRub(row.total)}</td>;
      }}
    />
  );
}
