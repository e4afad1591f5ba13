import { reportApi } from '../api/reportApi';
import { ReportSection, useReportSection } from '../charts/report';
import { ActiveFilterLine } from '../filters/ActiveFilterLine';
import type { FilterValue } from '../filters/types';
import type { TabPageProps } from './types';
import { Sk3PayTableView, Sk3PivotTable } from './sk123/Sk3Tables';
import { SkGroupPivot } from './sk123/SkGroupPivot';

export { SkGroupPivot } from './sk123/SkGroupPivot';
export { Sk3PayTableView, Sk3PivotTable } from './sk123/Sk3Tables';

export function Sk12Page({ filter }: { filter: FilterValue }) {
  const { year, orgs, directions } = filter;
  const state = useReportSection(() => reportApi.sk12Quarters(year, orgs, directions), [filter]);
  return (
    <div className="page" data-page="sk123/sk12">
      <ActiveFilterLine filter={filter} />
      <ReportSection state={state}>
        {(r) => (
          <>
            <SkGroupPivot
              title="📊 Данные СК1 по кварталам (по агентствам и юрлицам)"
              rows={r.sk1}
              l1Label="Агентство"
              l2Label="ЮрЛ Клиента"
            />
            <SkGroupPivot
              title="📊 Данные СК2 по кварталам (по агентствам и юрлицам)"
              rows={r.sk2}
              l1Label="Агентство"
              l2Label="ЮрЛ Клиента"
            />
            <SkGroupPivot
              title="📊 Данные СК3 по кварталам (по клиентам и юрлицам)"
              rows={r.sk3}
              l1Label="Бренд"
              l2Label="Клиент"
            />
          </>
        )}
      </ReportSection>
    </div>
  );
}

export function Sk3Page({ filter }: { filter: FilterValue }) {
  const { year, orgs, directions, projectSources } = filter;
  const state = useReportSection(() => reportApi.sk3Tab2(year, orgs, directions, projectSources), [filter]);
  const y = String(year);
  return (
    <div className="page" data-page="sk123/sk3">
      <ActiveFilterLine filter={filter} />
      <ReportSection state={state}>
        {(r) => (
          <>
            <Sk3PivotTable title={`📊 СК3 на руки по кварталам за ${y} (по клиентам)`} pivot={r.on_hands} />
            <Sk3PayTableView title={`📊 Оплачено СК3 по кварталам за ${y} (по клиентам)`} pay={r.pay} />
            <Sk3PivotTable title={`📊 Долг СК3 по кварталам за ${y} (по клиентам)`} pivot={r.dolg} />
          </>
        )}
      </ReportSection>
    </div>
  );
}

export function Sk123Page({ filter, tab }: TabPageProps) {
  if (tab === 'sk12') return <Sk12Page filter={filter} />;
  if (tab === 'sk3') return <Sk3Page filter={filter} />;
  return (
    <div className="page" data-page={`sk123/${tab}`}>
      <div className="card">
        <p className="muted">В прототипе эта вкладка пустая.</p>
      </div>
    </div>
  );
}
