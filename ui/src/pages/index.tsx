import { ActiveFilterLine } from '../filters/ActiveFilterLine';
import type { FilterValue } from '../filters/types';
import { SUB_TABS, type TabKey } from '../shell/navigation';

// Frames of the five tabs. Each sub-tab shows a placeholder until its report
// page is plugged in here.

function Placeholder({ tab, sub, filter }: { tab: TabKey; sub: string; filter?: FilterValue }) {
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

export function SalesAdvPage({ filter, tab }: TabPageProps) {
  return <Placeholder tab="sales_adv" sub={tab} filter={filter} />;
}

export function SalesMegaPage({ filter, tab }: TabPageProps) {
  return <Placeholder tab="sales_mega" sub={tab} filter={filter} />;
}

export function SalesEqtPage({ filter, tab, tab1Filter }: TabPageProps & { tab1Filter: FilterValue }) {
  return (
    <div data-tab1-year={tab1Filter.year}>
      <Placeholder tab="sales_eqt" sub={tab} filter={filter} />
    </div>
  );
}

export function Sk123Page({ filter, tab }: TabPageProps) {
  return <Placeholder tab="sk123" sub={tab} filter={filter} />;
}

export function PaymentsPage({ filter }: { filter: FilterValue }) {
  return <Placeholder tab="payments" sub="sk12" filter={filter} />;
}
