import type { QuarterPivot } from '../api/types';
import { formatRub } from './format';

export function QuarterPivotTable({ pivot, keyLabel }: { pivot: QuarterPivot; keyLabel: string }) {
  return (
    <div className="table-wrap">
      <table className="data-table">
        <thead>
          <tr>
            <th>{keyLabel}</th>
            {pivot.quarters.map((q, i) => (
              <th key={i} className="num">
                {String(q)}
              </th>
            ))}
            <th className="num">Итого</th>
          </tr>
        </thead>
        <tbody>
          {pivot.rows.map((row) => (
            <tr key={row.key}>
              <td>{row.key}</td>
              {row.cells.map((c, i) => (
                <td key={i} className="num">
                  {c === null || c === undefined ? '' : formatRub(c)}
                </td>
              ))}
              <td className="num">{formatRub(row.total)}</td>
            </tr>
          ))}
        </tbody>
      </table>
    </div>
  );
}
