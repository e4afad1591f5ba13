// Every filter list a page sends reaches its own key of the request, from the value the page is given.
import { act, type ReactElement } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { FilterValue } from '../src/filters/types';
import { type Call, installFakeBridge } from './fakeBridge';

vi.mock('../src/charts/EChart', () => ({ EChart: () => null }));

// No two lists share a value, and every list holds something: a list left out, emptied, swapped
// with another or taken from the other value shows in the request.
const VALUE: FilterValue = {
  year: 2024,
  priceType: 'NET',
  years: ['2023', '2025'],
  orgs: ['орг-1', 'орг-2'],
  directions: ['направление-1'],
  managers: ['менеджер-1', 'менеджер-2', 'менеджер-3'],
  brands: ['бренд-1'],
  mediaTypes: ['медиа-1', 'медиа-2'],
  projectSources: ['источник-1'],
};
// The Sales Eqt Total sub-tab's value, which the payment plan sends as its leak arguments.
const TOTAL: FilterValue = {
  year: 2023,
  priceType: 'GROSS',
  years: ['2024'],
  orgs: ['тотал-орг'],
  directions: ['тотал-направление-1', 'тотал-направление-2'],
  managers: ['тотал-менеджер'],
  brands: ['тотал-бренд'],
  mediaTypes: ['тотал-медиа'],
  projectSources: ['тотал-источник'],
};

const pick = (v: FilterValue, ...fields: (keyof FilterValue)[]) => Object.fromEntries(fields.map((f) => [f, v[f]]));
const OD = pick(VALUE, 'orgs', 'directions');
const FIVE = pick(VALUE, 'orgs', 'directions', 'managers', 'brands', 'mediaTypes');

let pages: typeof import('../src/pages');
let calls: Call[];
let root: Root;

beforeEach(async () => {
  vi.resetModules(); // a fresh request cache per case
  calls = installFakeBridge().calls;
  pages = await import('../src/pages');
  root = createRoot(document.createElement('div'));
});

afterEach(async () => {
  await act(async () => root.unmount());
});

// The page of each tab and sub-tab as the shell renders it, and the list arguments of each command it sends.
const CASES: [string, () => ReactElement, Record<string, Record<string, unknown>>][] = [
  ['Sales Adv, total', () => <pages.SalesAdvPage filter={VALUE} tab="total" />, { sales_adv_total: FIVE }],
  [
    'Sales Adv, payments',
    () => <pages.SalesAdvPage filter={VALUE} tab="payments" />,
    { sales_adv_payments: OD, sales_adv_payment_plan: OD, sales_adv_debt: OD },
  ],
  ['Sales Mega, mega', () => <pages.SalesMegaPage filter={VALUE} tab="mega" />, { sales_mega_total: FIVE }],
  [
    'Sales Mega, payments',
    () => <pages.SalesMegaPage filter={VALUE} tab="payments" />,
    { sales_mega_payments: FIVE, sales_mega_payment_plan: FIVE, sales_mega_debt: FIVE },
  ],
  [
    'Sales Eqt, total',
    () => <pages.SalesEqtPage filter={VALUE} tab="total" tab1Filter={TOTAL} />,
    { sales_eqt_total: pick(VALUE, 'orgs', 'directions', 'managers') },
  ],
  [
    'Sales Eqt, payments',
    () => <pages.SalesEqtPage filter={VALUE} tab="payments" tab1Filter={TOTAL} />,
    {
      sales_eqt_payment_plan: { ...OD, leakOrgs: TOTAL.orgs, leakDirections: TOTAL.directions, leakManagers: TOTAL.managers },
      sales_eqt_debt: OD,
    },
  ],
  ['SK1/2/3, sk12', () => <pages.Sk123Page filter={VALUE} tab="sk12" />, { sk12_quarters: OD }],
  [
    'SK1/2/3, sk3',
    () => <pages.Sk123Page filter={VALUE} tab="sk3" />,
    { sk3_tab2: pick(VALUE, 'orgs', 'directions', 'projectSources') },
  ],
  ['Payments', () => <pages.PaymentsPage filter={VALUE} />, { payments_plan_fact: { years: [2023, 2025], ...OD } }],
];

describe('filter lists in the requests of the pages', () => {
  it.each(CASES)('%s', async (_, page, expected) => {
    await act(async () => root.render(page()));
    // Each command once, with exactly these lists (every argument that is a list).
    const sent = calls.map((c) => [c.cmd, Object.fromEntries(Object.entries(c.args).filter(([, v]) => Array.isArray(v)))]);
    expect(Object.fromEntries(sent)).toEqual(expected);
    expect(sent).toHaveLength(Object.keys(expected).length);
  });
});
