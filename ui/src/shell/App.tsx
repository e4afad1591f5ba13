import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { FilterBar } from '../filters/FilterBar';
import { configFor, FILTER_CONFIGS } from '../filters/configs';
import { filterDefaults, syncDomainDefaults } from '../filters/logic';
import type { FilterValue } from '../filters/types';
import { useDomainOptions } from '../filters/useDomainOptions';
import { listen, type UnlistenFn } from '../ipc/plugins';
import { PaymentsPage, SalesAdvPage, SalesEqtPage, SalesMegaPage, Sk123Page } from '../pages';
import { createUpdateFlow, type UpdateState } from '../update/flow';
import { checkForUpdate, installUpdate, restartApp } from '../update/updater';
import { cornerStack, noticeSlot, UpdateToast } from '../update/UpdateToast';
import { AppHeader } from './AppHeader';
import { DataUpdatedToast } from './DataUpdatedToast';
import {
  activeSubTabOf,
  filterKeyOf,
  FIRST_SUB_TAB,
  FIRST_TAB,
  keepOpenPage,
  restoredOpenPage,
  SUB_TABS,
  type TabKey,
} from './navigation';
import { Sidebar } from './Sidebar';

export const DATA_UPDATED_EVENT = 'ostrel:data-updated';

// Values behind the two cross-sub-tab filters; computed once for the page.
const EQT_TOTAL_DEFAULTS = filterDefaults(FILTER_CONFIGS.sales_eqt);
const PAYMENTS_DEFAULTS = filterDefaults(FILTER_CONFIGS.payments);

export function App() {
  const [currentTab, setCurrentTab] = useState<TabKey>(() => restoredOpenPage()?.tab ?? FIRST_TAB);
  const [selectedSubTab, setSelectedSubTab] = useState(() => restoredOpenPage()?.subTab ?? FIRST_SUB_TAB);
  const [filterStore, setFilterStore] = useState<Readonly<Record<string, FilterValue>>>({});
  const [updatedRunId, setUpdatedRunId] = useState<string | null>(null);
  const [updateState, setUpdateState] = useState<UpdateState>({ kind: 'idle' });
  const syncedDomains = useRef(new Map<string, readonly string[]>()).current;

  useEffect(() => keepOpenPage(currentTab, selectedSubTab), [currentTab, selectedSubTab]);

  const subTabs = SUB_TABS[currentTab];
  const activeSubTab = activeSubTabOf(currentTab, selectedSubTab);
  const filterKey = filterKeyOf(currentTab, activeSubTab);
  const config = configFor(filterKey, currentTab);
  const defaults = useMemo(() => filterDefaults(config), [config]);
  const value = filterStore[filterKey] ?? defaults;
  const eqtTotalValue = filterStore['sales_eqt/total'] ?? EQT_TOTAL_DEFAULTS;
  const paymentsValue = filterStore['payments/sk12'] ?? PAYMENTS_DEFAULTS;
  const domains = useDomainOptions(config, value, filterKey);

  const storeFilter = useCallback((key: string, next: FilterValue) => {
    setFilterStore((prev) => ({ ...prev, [key]: next }));
  }, []);
  const onFilterChange = useCallback((next: FilterValue) => storeFilter(filterKey, next), [storeFilter, filterKey]);

  // Domain-default selections follow the loaded domain until the user changes them. `domains`
  // holds only lists loaded for this filter key, so a key change waits for its own lists.
  const valueRef = useRef(value);
  valueRef.current = value;
  useEffect(() => {
    const next = syncDomainDefaults(config, domains, valueRef.current, filterKey, syncedDomains);
    if (next) storeFilter(filterKey, next);
  }, [config, domains, filterKey, storeFilter, syncedDomains]);

  // One scroller holds every page: a tab or sub-tab opens at its top, before it is painted,
  // not at the offset the previous one was left at.
  const mainRef = useRef<HTMLDivElement>(null);
  const shownPage = `${currentTab}/${activeSubTab?.id ?? ''}`;
  useLayoutEffect(() => {
    const main = mainRef.current;
    if (main) main.scrollTop = main.scrollLeft = 0;
  }, [shownPage]);

  // Update flow.
  const flow = useMemo(
    () => createUpdateFlow(setUpdateState, { check: checkForUpdate, install: installUpdate }),
    [],
  );
  useEffect(() => {
    const cancel = flow.scheduleAutoCheck();
    return () => {
      cancel();
      flow.dispose();
    };
  }, [flow]);

  // Data-updated notice.
  useEffect(() => {
    let unlisten: UnlistenFn | null = null;
    let down = false;
    listen<unknown>(DATA_UPDATED_EVENT, (e) => setUpdatedRunId(String(e.payload))).then(
      (fn) => {
        if (down) fn();
        else unlisten = fn;
      },
      () => {},
    );
    return () => {
      down = true;
      if (unlisten) unlisten();
    };
  }, []);

  let page;
  switch (currentTab) {
    case 'sales_adv':
      page = <SalesAdvPage filter={value} tab={activeSubTab?.id ?? 'total'} />;
      break;
    case 'sales_mega':
      page = <SalesMegaPage filter={value} tab={activeSubTab?.id ?? 'mega'} />;
      break;
    case 'sales_eqt':
      page = <SalesEqtPage filter={value} tab={activeSubTab?.id ?? 'total'} tab1Filter={eqtTotalValue} />;
      break;
    case 'sk123':
      page = <Sk123Page filter={value} tab={activeSubTab?.id ?? 'sk12'} />;
      break;
    case 'payments':
      page = <PaymentsPage filter={paymentsValue} />;
      break;
  }

  return (
    <div className="app">
      <AppHeader
        onCheckUpdates={() => void flow.runUpdateCheck(true)}
        checking={updateState.kind === 'checking'}
      />
      <div className="app-body">
        <Sidebar current={currentTab} onChange={setCurrentTab} />
        <div className="app-content">
          {subTabs.length > 0 && (
            <div className="tabs app-tabs">
              {subTabs.map((s) => (
                <button
                  key={s.id}
                  type="button"
                  className={s.id === activeSubTab?.id ? 'tab tab-btn tab-active' : 'tab tab-btn'}
                  onClick={() => setSelectedSubTab(s.id)}
                >
                  {s.label}
                </button>
              ))}
            </div>
          )}
          <FilterBar config={config} domains={domains} value={value} onChange={onFilterChange} />
          <div className="app-main" ref={mainRef}>
            {page}
          </div>
          <div style={cornerStack}>
            <UpdateToast
              state={updateState}
              onInstall={() => void flow.runInstall()}
              onRestart={() => void restartApp()}
              onDismiss={() => setUpdateState({ kind: 'idle' })}
            />
            <div style={noticeSlot}>
              {updatedRunId !== null && (
                <DataUpdatedToast runId={updatedRunId} onDismiss={() => setUpdatedRunId(null)} />
              )}
            </div>
          </div>
        </div>
      </div>
    </div>
  );
}
