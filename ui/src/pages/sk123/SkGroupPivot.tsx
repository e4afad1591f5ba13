import { Fragment, useMemo, useState } from 'react';
import type { SkGroupRow } from '../../api/types';
import { formatNum } from '../../charts/format';
import { MultiSelect } from '../../filters/MultiSelect';
import { Card, NoDataHint, Table } from '../common/layout';
import { NAN_KEY, cell, effectiveSelection, groupRows, l1Options, l2Order, rowTotal, type QuarterMap } from './grouping';

export const NO_DATA_HINT = '⚠️ Нет данных для выбранных фильтров';

export interface SkGroupPivotProps {
  title: string;
  rows: readonly SkGroupRow[];
  l1Label: string;
  l2Label: string;
}

function QuarterCells({ map, quarters }: { map: QuarterMap | undefined; quarters: readonly number[] }) {
  return (
    <>
      {quarters.map((q) => (
        <td key={q} className="num">
          {formatNum(cell(map, q))}
        </td>
      ))}
      <td className="num">{formatNum(rowTotal(map, quarters))}</td>
    </>
  );
}

/** Collapsible two-level pivot by quarter with its own level-1 filter. */
export function SkGroupPivot({ title, rows, l1Label, l2Label }: SkGroupPivotProps) {
  const [selection, setSelection] = useState<string[] | null>(null);
  const [hideZero, setHideZero] = useState(true);
  const [expanded, setExpanded] = useState<ReadonlySet<string>>(() => new Set());

  const options = useMemo(() => l1Options(rows), [rows]);
  const selected = useMemo(() => effectiveSelection(selection, options), [selection, options]);
  const g = useMemo(() => groupRows(rows, selected, hideZero), [rows, selected, hideZero]);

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
        <Table
          head={
            <tr>
              <th>{l1Label}</th>
              <th>{l2Label}</th>
              {g.quarters.map((q) => (
                <th key={q} className="num">
                  {String(q)}
                </th>
              ))}
              <th className="num">Итого</th>
            </tr>
          }
        >
          {g.l1Order.map((k1) => {
            const open = expanded.has(k1);
            const group = g.tree.get(k1);
            return (
              <Fragment key={k1}>
                <tr className="sk-group-row" style={{ cursor: 'pointer' }} onClick={() => toggleGroup(k1)}>
                  <td>
                    <span style={{ marginRight: 6 }}>{open ? '▾' : '▸'}</span>
                    {k1 === NAN_KEY ? '' : k1}
                  </td>
                  <td />
                  <QuarterCells map={g.l1Totals.get(k1)} quarters={g.quarters} />
                </tr>
                {open &&
                  l2Order(group).map((k2) => (
                    <tr key={k2} className="sk-l2-row">
                      <td />
                      <td>{k2}</td>
                      <QuarterCells map={group?.get(k2)} quarters={g.quarters} />
                    </tr>
                  ))}
              </Fragment>
            );
          })}
          <tr style={{ fontWeight: 600 }}>
            <td>Итого</td>
            <td />
            <QuarterCells map={g.grand} quarters={g.quarters} />
          </tr>
        </Table>
      )}
    </Card>
  );
}
