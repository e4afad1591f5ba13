import type { TeamSalesTable } from '../../api/types';
import { formatRub } from '../../charts/format';
import { Card, Table } from '../common/layout';
import { deltaColor, deltaText } from './logic';

export function TeamTables({ tables, prevYear }: { tables: TeamSalesTable[]; prevYear: number }) {
  return (
    <>
      {tables.map((t) => (
        <Card key={t.team} caption={t.team !== 'FREELANCE' ? t.team : undefined}>
          <Table
            head={
              <tr>
                <th>Менеджер</th>
                <th className="num">Стоимость NET (факт)</th>
                <th className="num">{`Стоимость NET ${prevYear}`}</th>
                <th className="num">delta_стоимость</th>
                <th className="num">Стоимость NET RADO</th>
                <th className="num">ИТОГО Стоимость NET</th>
              </tr>
            }
          >
            {t.rows.map((r) => (
              <tr key={r.manager}>
                <td>{r.manager}</td>
                <td className="num">{formatRub(r.net_current)}</td>
                <td className="num">{formatRub(r.net_previous)}</td>
                <td className="num" style={{ color: deltaColor(r.delta) }}>
                  {deltaText(r.delta)}
                </td>
                <td className="num">{formatRub(r.net_mega)}</td>
                <td className="num">{formatRub(r.total_net)}</td>
              </tr>
            ))}
          </Table>
        </Card>
      ))}
    </>
  );
}
