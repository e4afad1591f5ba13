import { useMemo, type ReactNode } from 'react';
import type { Num, Sk3PayTable, Sk3Pivot } from '../../api/types';
import { formatNum } from '../../charts/format';
import { boldLastRow, distinctTexts, numberTexts, VirtualTable, type ColumnTexts, type VirtualColumn } from '../../charts/VirtualTable';
import { Card, NoDataHint } from '../common/layout';
import { NO_DATA_HINT } from './SkGroupPivot';

const numText = (value: Num | undefined) => (value === null || value === undefined ? '' : formatNum(value));

/** Texts of the numbers of a column, one per width class; an empty cell adds nothing. */
function numTexts(values: readonly (Num | undefined)[]): string[] {
  return numberTexts(values.filter((v): v is number => typeof v === 'number'), 3, formatNum);
}

function numCell(value: Num | undefined) {
  return <td className="num">{numText(value)}</td>;
}

function Sk3Card({ title, empty, children }: { title: string; empty: boolean; children: () => ReactNode }) {
  return <Card caption={title}>{empty ? <NoDataHint>{NO_DATA_HINT}</NoDataHint> : children()}</Card>;
}

function quarterColumns(quarters: readonly number[], all: boolean): VirtualColumn[] {
  const cols: VirtualColumn[] = [{ head: 'Клиент' }, ...quarters.map((q) => ({ head: String(q), num: true }))];
  if (all) cols.push({ head: 'All', num: true });
  return cols;
}

/** Client by quarter with an "All" column and an "All" row. */
export function Sk3PivotTable({ title, pivot }: { title: string; pivot: Sk3Pivot }) {
  return (
    <Sk3Card title={title} empty={pivot.quarters.length === 0}>
      {() => <Sk3PivotBody pivot={pivot} />}
    </Sk3Card>
  );
}

function Sk3PivotBody({ pivot }: { pivot: Sk3Pivot }) {
  const { quarters, rows, all_row } = pivot;
  const n = quarters.length;
  const columns = useMemo(() => quarterColumns(quarters, true), [quarters]);
  const texts = useMemo<ColumnTexts[]>(
    () => [
      { head: 'Клиент', plain: distinctTexts(rows.map((r) => r.client)), bold: ['All'] },
      ...quarters.map((q, j) => ({
        head: String(q),
        plain: numTexts(rows.map((r) => r.cells[j])),
        bold: [numText(all_row[j])],
      })),
      { head: 'All', plain: numTexts(rows.map((r) => r.all)), bold: [numText(all_row[n])] },
    ],
    [pivot],
  );
  return (
    <VirtualTable
      columns={columns}
      rowCount={rows.length + 1}
      texts={texts}
      rowProps={boldLastRow(rows.length + 1)}
      cell={(r, c) => {
        if (r === rows.length) return c === 0 ? <td>All</td> : numCell(all_row[c - 1]);
        const row = rows[r];
        if (c === 0) return <td>{row.client}</td>;
        return numCell(c <= n ? row.cells[c - 1] : row.all);
      }}
    />
  );
}

/** Recipient by quarter; no totals. */
export function Sk3PayTableView({ title, pay }: { title: string; pay: Sk3PayTable }) {
  return (
    <Sk3Card title={title} empty={pay.rows.length === 0}>
      {() => <Sk3PayBody pay={pay} />}
    </Sk3Card>
  );
}

function Sk3PayBody({ pay }: { pay: Sk3PayTable }) {
  const { quarters, rows } = pay;
  const columns = useMemo(() => quarterColumns(quarters, false), [quarters]);
  const texts = useMemo<ColumnTexts[]>(
    () => [
      { head: 'Клиент', plain: distinctTexts(rows.map((r) => r.recipient)) },
      ...quarters.map((q, j) => ({ head: String(q), plain: numTexts(rows.map((r) => r.cells[j])) })),
    ],
    [pay],
  );
  return (
    <VirtualTable
      columns={columns}
      rowCount={rows.length}
      texts={texts}
      cell={(r, c) => (c === 0 ? <td>{rows[r].recipient}</td> : numCell(rows[r].cells[c - 1]))}
    />
  );
}
