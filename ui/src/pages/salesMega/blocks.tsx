// Blocks of the Sales Mega pages that the other tabs do not have.
import type { DebtByMonthRow } from '../../api/types';
import { formatRubKop } from '../../charts/format';
import { Card, DataTable, type Column } from '../common/layout';

const BY_MONTH_COLUMNS: readonly Column<DebtByMonthRow>[] = [
  { head: 'по', cell: (r) => r.month },
  { head: 'Долг', num: true, cell: (r) => formatRubKop(r.debt), amount: (r) => r.debt },
];

export function DebtByMonthTable({ title, rows }: { title: string; rows: DebtByMonthRow[] }) {
  return (
    <Card caption={title}>
      <DataTable columns={BY_MONTH_COLUMNS} rows={rows} />
    </Card>
  );
}
