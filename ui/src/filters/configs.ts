import type { FilterConfig, FilterDef } from './types';

export const ORGS = ['ВЕРНАЛ ООО', 'ДЕЛЬВИНАР ООО', 'Вельтор Груп ООО'] as const;
export const EQT_ORGS = ['ВЕРНАЛ ООО', 'Вельтор Груп ООО', 'ВЕРНАЛ СОЛЮШН (5046183927)'] as const;
export const ADV_DIRECTIONS = [
  'Digital signage',
  'BTL',
  'Нестандартные проекты (Реклама)',
  'Аудиореклама',
  'Мобильное приложение',
  'Агентский Договор RADO',
] as const;
export const EQT_DIRECTIONS = ['Продажа оборудования', 'Навигация'] as const;
export const ALL_DIRECTIONS = [
  'Digital signage',
  'BTL',
  'Агентский Договор RADO',
  'Транспондеры',
  'Аудиореклама',
  'Нестандартные проекты (Реклама)',
  'Продажа оборудования',
  'Сим-карты',
  'Прочее',
  'Навигация',
  'Мобильное приложение',
  'Instore',
] as const;
export const MEGA_DIRECTION = 'Агентский Договор RADO';

const YEAR_HINT = 'год = год окончания периода размещения («по»)';
const EC = 'enriched_clients';
const ITC = 'income_trecker_cohort';
const C_MEDIA = 'Вид медиа';
const C_MANAGER = 'Менеджер';
const C_BRAND = 'Бренд';
const C_DIRECTION = 'Направление деятельности';
const C_ORG = 'Организация';
const C_SOURCE = 'Источник проекта';
const C_YEAR = 'год';

const years = (...values: number[]) => ({ kind: 'static' as const, values });
const priceType: FilterDef = {
  id: 'priceType',
  label: 'В ценах',
  widget: 'radio',
  options: { kind: 'static', values: ['NET', 'GROSS'] },
  default: 'GROSS',
};
const advOrgs: FilterDef = {
  id: 'orgs',
  label: 'Организация',
  widget: 'chips',
  options: { kind: 'static', values: ORGS },
  default: ORGS,
};
const advDirections: FilterDef = {
  id: 'directions',
  label: 'Направление деятельности',
  widget: 'chips',
  options: { kind: 'static', values: ADV_DIRECTIONS },
  default: ADV_DIRECTIONS.slice(0, 5),
};
const plainBrands: FilterDef = {
  id: 'brands',
  label: 'Бренд',
  widget: 'dropdown',
  options: { kind: 'domain', table: EC, column: C_BRAND },
  default: 'all',
};
const orgsPlural: FilterDef = {
  id: 'orgs',
  label: 'Организации',
  widget: 'chips',
  options: { kind: 'static', values: ORGS },
  default: ORGS,
};
const eqtOrgs: FilterDef = {
  id: 'orgs',
  label: 'Организации',
  widget: 'chips',
  options: { kind: 'static', values: EQT_ORGS },
  default: EQT_ORGS,
};
const eqtDirections: FilterDef = {
  id: 'directions',
  label: 'Направление деятельности',
  widget: 'chips',
  options: { kind: 'static', values: EQT_DIRECTIONS },
  default: ['Продажа оборудования'],
};

export const SALES_ADV_FILTERS: FilterConfig = [
  { id: 'year', label: 'Год', widget: 'select', options: years(2023, 2024, 2025, 2026), default: 2026, hint: YEAR_HINT },
  priceType,
  advOrgs,
  advDirections,
  {
    id: 'mediaTypes',
    label: 'Вид медиа',
    widget: 'chips',
    options: { kind: 'domain', table: EC, column: C_MEDIA, where: [{ col: C_DIRECTION, field: 'directions' }] },
    default: 'all',
  },
  {
    id: 'managers',
    label: 'Менеджер',
    widget: 'dropdown',
    options: {
      kind: 'domain',
      table: EC,
      column: C_MANAGER,
      where: [
        { col: C_YEAR, field: 'year' },
        { col: C_ORG, in: ORGS },
        { col: C_DIRECTION, in: ADV_DIRECTIONS },
      ],
    },
    default: 'all',
  },
  plainBrands,
];

export const SALES_ADV_PAYMENTS_FILTERS: FilterConfig = [
  {
    id: 'year',
    label: 'Год',
    widget: 'select',
    options: years(2023, 2024, 2025, 2026),
    default: 2026,
    hint: 'на этой вкладке не применяется (dash:766, year=None)',
  },
  advOrgs,
  advDirections,
];

export const SALES_MEGA_FILTERS: FilterConfig = [
  { id: 'year', label: 'Год', widget: 'select', options: years(2025, 2026), default: 2026, hint: YEAR_HINT },
  priceType,
  orgsPlural,
  {
    id: 'directions',
    label: 'Направление деятельности',
    widget: 'chips',
    options: { kind: 'domain', table: EC, column: C_DIRECTION, where: [{ col: C_ORG, in: ORGS }] },
    default: [MEGA_DIRECTION],
  },
  {
    id: 'managers',
    label: 'Менеджер',
    widget: 'dropdown',
    options: {
      kind: 'domain',
      table: EC,
      column: C_MANAGER,
      where: [
        { col: C_YEAR, field: 'year' },
        { col: C_ORG, in: ORGS },
        { col: C_DIRECTION, in: [MEGA_DIRECTION] },
      ],
    },
    default: 'domain',
  },
  plainBrands,
  {
    id: 'mediaTypes',
    label: 'Вид медиа',
    widget: 'dropdown',
    options: { kind: 'domain', table: EC, column: C_MEDIA, where: [{ col: C_DIRECTION, field: 'directions' }] },
    default: 'all',
  },
];

export const SALES_EQT_FILTERS: FilterConfig = [
  { id: 'year', label: 'Год', widget: 'select', options: years(2023, 2024, 2025, 2026), default: 2025, hint: YEAR_HINT },
  priceType,
  eqtOrgs,
  eqtDirections,
  {
    id: 'managers',
    label: 'Менеджер',
    widget: 'dropdown',
    options: {
      kind: 'domain',
      table: EC,
      column: C_MANAGER,
      where: [
        { col: C_YEAR, field: 'year' },
        { col: C_ORG, in: EQT_ORGS },
        { col: C_DIRECTION, in: EQT_DIRECTIONS },
      ],
    },
    default: 'all',
  },
];

export const SALES_EQT_PAYMENTS_FILTERS: FilterConfig = [
  {
    id: 'year',
    label: 'Год',
    widget: 'select',
    options: years(2023, 2024, 2025, 2026),
    default: 2025,
    hint: 'на этой вкладке не применяется (02:669, year=None)',
  },
  eqtOrgs,
  eqtDirections,
];

const skYear: FilterDef = { id: 'year', label: 'Год', widget: 'select', options: years(2025, 2026), default: 2026, hint: YEAR_HINT };
const skDirections: FilterDef = {
  id: 'directions',
  label: 'Направление деятельности',
  widget: 'chips',
  options: { kind: 'domain', table: EC, column: C_DIRECTION, where: [{ col: C_ORG, in: ORGS }] },
  default: ADV_DIRECTIONS,
};

export const SK12_FILTERS: FilterConfig = [
  skYear,
  orgsPlural,
  skDirections,
  {
    id: 'mediaTypes',
    label: 'Вид медиа',
    widget: 'chips',
    options: { kind: 'domain', table: EC, column: C_MEDIA, where: [{ col: C_ORG, in: ORGS }] },
    default: 'all',
    hint: 'не применяется (03:801 — media_type не передаётся)',
  },
];

export const SK3_FILTERS: FilterConfig = [
  skYear,
  orgsPlural,
  skDirections,
  {
    id: 'mediaTypes',
    label: 'Вид медиа',
    widget: 'chips',
    options: { kind: 'domain', table: EC, column: C_MEDIA, where: [{ col: C_ORG, in: ORGS }] },
    default: 'all',
    hint: 'не применяется (03:951 — media_type=None)',
  },
  {
    id: 'projectSources',
    label: 'Источник проекта',
    widget: 'chips',
    options: {
      kind: 'domain',
      table: EC,
      column: C_SOURCE,
      where: [
        { col: C_YEAR, field: 'year' },
        { col: C_ORG, in: ORGS },
      ],
    },
    default: 'all',
  },
];

export const PAYMENTS_FILTERS: FilterConfig = [
  {
    id: 'years',
    label: 'Год',
    widget: 'chips',
    options: { kind: 'static', values: ['2023', '2024', '2025', '2026'] },
    default: ['2025', '2026'],
  },
  orgsPlural,
  {
    id: 'directions',
    label: 'Направление деятельности',
    widget: 'chips',
    options: { kind: 'domain', table: ITC, column: C_DIRECTION, where: [{ col: C_ORG, in: ORGS }] },
    default: ADV_DIRECTIONS,
  },
  {
    id: 'mediaTypes',
    label: 'Вид медиа',
    widget: 'chips',
    options: { kind: 'domain', table: ITC, column: C_MEDIA, where: [{ col: C_DIRECTION, in: ALL_DIRECTIONS }] },
    default: 'all',
    hint: 'не применяется (04:86 — media_type не передаётся)',
  },
];

const EMPTY: FilterConfig = [];

export const FILTER_CONFIGS: Readonly<Record<string, FilterConfig>> = {
  sales_adv: SALES_ADV_FILTERS,
  'sales_adv/payments': SALES_ADV_PAYMENTS_FILTERS,
  'sales_adv/meeting': EMPTY,
  'sales_adv/q2': EMPTY,
  'sales_adv/sk': EMPTY,
  sales_mega: SALES_MEGA_FILTERS,
  'sales_mega/payments': SALES_MEGA_FILTERS,
  'sales_mega/tab_3': EMPTY,
  'sales_mega/tab_4': EMPTY,
  sales_eqt: SALES_EQT_FILTERS,
  'sales_eqt/payments': SALES_EQT_PAYMENTS_FILTERS,
  sk123: SK12_FILTERS,
  'sk123/sk3': SK3_FILTERS,
  'sk123/tab3': EMPTY,
  'sk123/tab4': EMPTY,
  'sk123/tab5': EMPTY,
  payments: PAYMENTS_FILTERS,
  'payments/sk3': EMPTY,
  'payments/tab3': EMPTY,
  'payments/tab4': EMPTY,
  'payments/tab5': EMPTY,
};

/** The configuration in force: the key's own entry, else its tab's. */
export function configFor(filterKey: string, tab: string): FilterConfig {
  return Object.prototype.hasOwnProperty.call(FILTER_CONFIGS, filterKey)
    ? FILTER_CONFIGS[filterKey]
    : (FILTER_CONFIGS[tab] ?? EMPTY);
}
