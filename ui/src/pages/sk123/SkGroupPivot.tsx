import { useMemo, useState } from 'react';
import type { SkGroupRow } from '../../api/types';
import { formatNum } from '../../charts/format';
import { MultiSelect } from '../../filters/MultiSelect';
import { numberTexts, textsFor, VirtualTable, type ColumnTexts, type VirtualColumn } from '../../charts/VirtualTable';
import { Card, NoDataHint } from '../common/layout';
import { NAN_KEY, cell, effectiveSelection, groupRows, l1Options, l2Order, rowTotal, type QuarterMap, type SkGrouping } from './grouping';

export const NO_DATA_HINT = '⚠️ Нет данных для выбранных фильтров';

export interface SkGroupPivotProps {
  title: string;
  rows: readonly SkGroupRow[];
  l1Label: string;
  l2Label: string;
}

type DisplayRow = { k1: string; k2?: string } | null; // null: the totals row

// A marker and its margin are measured as this text before the key.
const MARKER_TEXT = '▾\u2003';

/** Number texts of the quarter columns and the total column over `maps`, one per width class. */
function quarterTexts(maps: readonly (QuarterMap | undefined)[], quarters: readonly number[]) {
  const cols = quarters.map((q) => numberTexts(maps.map((m) => cell(m, q)), 3, formatNum));
  const totals = numberTexts(maps.map((m) => rowTotal(m, quarters)), 3, formatNum);
  return { cols, totals };
}

/** Texts of every row the table can show, expanded or not. */
function pivotTexts(g: SkGrouping, l1Label: string, l2Label: string): ColumnTexts[] {
  const maps: (QuarterMap | undefined)[] = [];
  const l2Keys = new Set<string>();
  for (const k1 of g.l1Order) {
    maps.push(g.l1Totals.get(k1));
    const group = g.tree.get(k1);
    for (const [k2, map] of group ?? []) {
      maps.push(map);
      l2Keys.add(k2);
    }
  }
  const body = quarterTexts(maps, g.quarters);
  const grand = quarterTexts([g.grand], g.quarters);
  return [
    { head: l1Label, plain: g.l1Order.map((k) => MARKER_TEXT + (k === NAN_KEY ? '' : k)), bold: ['Итого'] },
    { head: l2Label, plain: [...l2Keys] },
    ...g.quarters.map((q, j) => ({ head: String(q), plain: body.cols[j], bold: grand.cols[j] })),
    { head: 'Итого', plain: body.totals, bold: grand.totals },
  ];
}

function quarterCell(map: QuarterMap | undefined, quarters: readonly number[], col: number) {
  return <td className="num">{formatNum(col < quarters.length ? cell(map, quarters[col]) : rowTotal(map, quarters))}</td>;
}

/** Collapsible two-level pivot by quarter with its own level-1 filter. */
export function SkGroupPivot({ title, rows, l1Label, l2Label }: SkGroupPivotProps) {
  const [selection, setSelection] = useState<string[] | null>(null);
  const [hideZero, setHideZero] = useState(true);
  const [expanded, setExpanded] = useState<ReadonlySet<string>>(() => new Set());

  const options = useMemo(() => l1Options(rows), [rows]);
  const selected = useMemo(() => effectiveSelection(selection, options), [selection, options]);
  // Both groupings are kept, so ticking "Скрыть нулевые" back finds its table, texts and sizes ready.
  const groupings = useMemo(() => new Map<boolean, SkGrouping>(), [rows, selected]);
  let g = groupings.get(hideZero);
  if (!g) groupings.set(hideZero, (g = groupRows(rows, selected, hideZero)));

  const toggleGroup = (key: string) =>
    setExpanded((prev) => {
      const next = new Set(prev);
      if (!next.delete(key)) next.add(key);
      return next;
    });

  return (
    <Card caption={title}>
      <div className="filter-row" style={{ alignItems: 'flex-end' }}>
        <MultiSelect
          label={`Фильтр по ${l1Label}`}
          options={options}
          selected={selection ?? options}
          onChange={(next) => setSelection(next)}
        />
        <button type="button" className="chip" style={{ marginLeft: 8 }} onClick={() => setSelection(null)}>
          Все
        </button>
        <label style={{ marginLeft: 'auto', display: 'inline-flex', gap: 6, alignItems: 'center' }}>
          <input type="checkbox" checked={hideZero} onChange={(e) => setHideZero(e.target.checked)} />
          <span className="filter-label">Скрыть нулевые</span>
        </label>
      </div>
      {g.cur.length === 0 ? (
        <NoDataHint>{NO_DATA_HINT}</NoDataHint>
      ) : (
        <PivotTable g={g} l1Label={l1Label} l2Label={l2Label} expanded={expanded} toggleGroup={toggleGroup} />
      )}
    </Card>
  );
}

function PivotTable(p: {
  g: SkGrouping;
  l1Label: string;
  l2Label: string;
  expanded: ReadonlySet<string>;
  toggleGroup: (key: string) => void;
}) {
  const { g, expanded, toggleGroup } = p;
  const columns = useMemo<VirtualColumn[]>(
    () => [{ head: p.l1Label }, { head: p.l2Label }, ...g.quarters.map((q) => ({ head: String(q), num: true })), { head: 'Итого', num: true }],
    [g, p.l1Label, p.l2Label],
  );
  const texts = useMemo(() => textsFor(g, `${p.l1Label}/${p.l2Label}`, () => pivotTexts(g, p.l1Label, p.l2Label)), [g, p.l1Label, p.l2Label]);
  const rows = useMemo(() => {
    const out: DisplayRow[] = [];
    for (const k1 of g.l1Order) {
      out.push({ k1 });
      if (expanded.has(k1)) for (const k2 of l2Order(g.tree.get(k1))) out.push({ k1, k2 });
    }
    out.push(null);
    return out;
  }, [g, expanded]);
  return (
    <VirtualTable
      columns={columns}
      rowCount={rows.length}
      texts={texts}
      rowProps={(r) => {
        const row = rows[r];
        if (row === null) return { style: { fontWeight: 600 } };
        if (row.k2 === undefined) return { className: 'sk-group-row', style: { cursor: 'pointer' }, onClick: () => toggleGroup(row.k1) };
        return { className: 'sk-l2-row' };
      }}
      cell={(r, c) => {
        const row = rows[r];
        if (row === null) {
          if (c === 0) return <td>Итого</td>;
          if (c === 1) return <td />;
          return quarterCell(g.grand, g.quarters, c - 2);
        }
        if (row.k2 === undefined) {
          if (c === 0)
            return (
              <td>
                <span style={{ marginRight: 6 }}>{expanded.has(row.k1) ? '▾' : '▸'}</span>
                {row.k1 === NAN_KEY ? '' : row.k1}
              </td>
            );
          if (c === 1) return <td />;
          return quarterCell(g.l1Totals.get(row.k1), g.quarters, c - 2);
        }
        if (c === 0) return <td />;
        if (c === 1) return <td>{row.k2}</td>;
        return quarterCell(g.tree.get(row.k1)?.get(row.k2), g.quarters, c - 2);
      }}
    />
  );
}
