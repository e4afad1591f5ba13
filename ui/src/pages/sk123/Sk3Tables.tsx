import type { ReactNode } from 'react';
import type { Num, Sk3PayTable, Sk3Pivot } from '../../api/types';
import { formatNum } from '../../charts/format';
import { Card, NoDataHint, Table } from '../common/layout';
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

// Head and rows are built only when there is something to show.
function Sk3Card({ title, empty, head, rows }: { title: string; empty: boolean; head: () => ReactNode; rows: () => ReactNode }) {
  return (
    <Card caption={title}>
      {empty ? <NoDataHint>{NO_DATA_HINT}</NoDataHint> : <Table head={head()}>{rows()}</Table>}
    </Card>
  );
}

/** Client by quarter with an "All" column and an "All" row. */
export function Sk3PivotTable({ title, pivot }: { title: string; pivot: Sk3Pivot }) {
  return (
    <Sk3Card
      title={title}
      empty={pivot.quarters.length === 0}
      head={() => (
        <tr>
          <th>Клиент</th>
          <QuarterHeads quarters={pivot.quarters} />
          <th className="num">All</th>
        </tr>
      )}
      rows={() => (
        <>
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
        </>
      )}
    />
  );
}

/** Recipient by quarter; no totals. */
export function Sk3PayTableView({ title, pay }: { title: string; pay: Sk3PayTable }) {
  return (
    <Sk3Card
      title={title}
      empty={pay.rows.length === 0}
      head={() => (
        <tr>
          <th>Клиент</th>
          <QuarterHeads quarters={pay.quarters} />
        </tr>
      )}
      rows={() =>
        pay.rows.map((row, r) => (
          <tr key={r}>
            <td>{row.recipient}</td>
            {row.cells.map((c, i) => (
              <NumCell key={i} value={c} />
            ))}
          </tr>
        ))
      }
    />
  );
}
