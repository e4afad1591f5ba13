export type TabKey = 'sales_adv' | 'sales_mega' | 'sales_eqt' | 'sk123' | 'payments';

export interface TabDef {
  key: TabKey;
  label: string;
  icon: string;
}

export interface SubTab {
  id: string;
  label: string;
}

/** The page the application opens on. */
export const FIRST_TAB: TabKey = 'sales_adv';
export const FIRST_SUB_TAB = 'total';

export const TABS: readonly TabDef[] = [
  { key: 'sales_adv', label: 'Sales Adv', icon: '📊' },
  { key: 'sales_mega', label: 'Sales Mega', icon: '🏢' },
  { key: 'sales_eqt', label: 'Sales Eqt', icon: '\u{1F6E0}' },
  { key: 'sk123', label: 'SK1/2/3', icon: '🔢' },
  { key: 'payments', label: 'Payments', icon: '💳' },
];

const SK_SUB_TABS: readonly SubTab[] = [
  { id: 'sk12', label: 'СК1 и СК2' },
  { id: 'sk3', label: 'СК3' },
  { id: 'tab3', label: 'tab3' },
  { id: 'tab4', label: 'tab4' },
  { id: 'tab5', label: 'tab5' },
];

export const SUB_TABS: Readonly<Record<TabKey, readonly SubTab[]>> = {
  sales_adv: [
    { id: 'total', label: 'Total' },
    { id: 'payments', label: 'Поступления ДС и ДЗ' },
    { id: 'meeting', label: 'Собрание: текущий квартал' },
    { id: 'q2', label: 'Собрание Q2' },
    { id: 'sk', label: 'СК1 и СК2' },
  ],
  sales_mega: [
    { id: 'mega', label: 'Продажи RADO' },
    { id: 'payments', label: 'График поступлений ДС и ДЗ' },
    { id: 'tab_3', label: 'tab_3' },
    { id: 'tab_4', label: 'tab_4' },
  ],
  sales_eqt: [
    { id: 'total', label: 'Продажи Total' },
    { id: 'payments', label: 'График поступлений ДС и ДЗ' },
  ],
  sk123: SK_SUB_TABS,
  payments: SK_SUB_TABS,
};

/** The sub-tab in force: the kept choice when the tab has it, else the tab's first. */
export function activeSubTabOf(tab: TabKey, selected: string): SubTab | undefined {
  const subs = SUB_TABS[tab];
  return subs.find((s) => s.id === selected) ?? subs[0];
}

export function filterKeyOf(tab: TabKey, sub: SubTab | undefined): string {
  return sub ? `${tab}/${sub.id}` : tab;
}

/** The fragment the shell loads the page with after the page's process died. */
export const RESTORED_FRAGMENT = '#restored';
const OPEN_PAGE_KEY = 'ostrel:open-page';

/** Kept for the tab's life, so that a page reloaded after its process died opens where it was. */
export function keepOpenPage(tab: TabKey, subTab: string): void {
  try {
    sessionStorage.setItem(OPEN_PAGE_KEY, JSON.stringify({ tab, subTab }));
  } catch {
    // No storage: a reload starts on the first page, as any reload does.
  }
}

let restored: { tab: TabKey; subTab: string } | null | undefined;

/**
 * The tab and sub-tab that were open when the page's process died, when this load is the shell's
 * reload after it; null for every other load (a start, the user's reload), which opens the first
 * page. Read once; the marker is taken off the address so a later reload starts afresh.
 */
export function restoredOpenPage(): { tab: TabKey; subTab: string } | null {
  if (restored !== undefined) return restored;
  restored = null;
  if (typeof location === 'undefined' || location.hash !== RESTORED_FRAGMENT) return restored;
  history.replaceState(null, '', location.pathname + location.search);
  try {
    const kept = JSON.parse(sessionStorage.getItem(OPEN_PAGE_KEY) ?? 'null');
    const tab = TABS.find((t) => t.key === kept?.tab)?.key;
    if (tab && typeof kept.subTab === 'string') restored = { tab, subTab: kept.subTab };
  } catch {
    // Nothing usable kept: the first page.
  }
  return restored;
}
