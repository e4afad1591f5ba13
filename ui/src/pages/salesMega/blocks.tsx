// Blocks of the Sales Mega pages that the other tabs do not have.
import type { DebtByMonthRow } from '../../api/types';
import { formatRubKop } from '../../charts/format';
import { Card, Table } from '../common/layout';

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
