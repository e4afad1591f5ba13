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
