import { ActiveFilterLine } from '../filters/ActiveFilterLine';
import type { FilterValue } from '../filters/types';
import { SUB_TABS, type TabKey } from '../shell/navigation';

// A sub-tab whose report page is not plugged in yet.
export function Placeholder({ tab, sub, filter }: { tab: TabKey; sub: string; filter?: FilterValue }) {
  const label = SUB_TABS[tab].find((s) => s.id === sub)?.label ?? sub;
  return (
    <div className="page" data-page={`${tab}/${sub}`}>
      <h2>{label}</h2>
      {filter && <ActiveFilterLine filter={filter} />}
      <div className="card">
        <p className="muted">Отчёт этого раздела пока не подключён.</p>
      </div>
    </div>
  );
}

export interface TabPageProps {
  filter: FilterValue;
  tab: string;
}
