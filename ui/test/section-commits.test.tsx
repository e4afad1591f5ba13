// What each committed frame of a report section shows after its arguments change: the
// previous answer must never stand under the new arguments' labels, not even for one commit.
import { act, Profiler, type ReactElement } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { SALES_ADV_FILTERS, SALES_EQT_FILTERS, SALES_MEGA_FILTERS, SK3_FILTERS } from '../src/filters/configs';
import { filterDefaults } from '../src/filters/logic';
import { type Call, installFakeBridge } from './fakeBridge';

vi.mock('../src/charts/EChart', () => ({
  EChart: ({ option }: { option: { title?: { text?: string } } }) => <div className="chart-stub">{option.title?.text}</div>,
}));

const NBSP = '\u00a0';
const rub = (n: number) => `${String(n).replace(/\B(?=(\d{3})+$)/g, NBSP)} ₽`;
const EMPTY_PIVOT = { quarters: [], rows: [] };
// One record for the three total commands: each page reads the fields it knows.
const total = (sales: number) => ({
  sales_year: sales, paid_year: 0, prolong_sum: 0, leaked_year: 2025, months: [],
  manager_quarters: EMPTY_PIVOT, brand_quarters: EMPTY_PIVOT, network_quarters: EMPTY_PIVOT,
  media_sunburst: [], brand_sunburst: [], yoy_months: [], equipment_rows: [],
});
// Likewise one record for the three debt commands.
const debt = (agencies: number) => ({ agency_total: agencies, clients_total: 0, agency_rows: [], client_rows: [], rows: [], by_month: [] });
const sk3 = (client: string) => {
  const pivot = { quarters: [1], rows: [{ client, cells: [5], all: 5 }], all_row: [5] };
  return { on_hands: pivot, pay: { quarters: [], rows: [] }, dolg: pivot };
};
const teams = (team: string) => [{ team, rows: [] }];
const cumulative = { prev_year: 2025, curr_year: 2026, prev: [], curr: [] };

let calls: Call[];
let root: Root;
let el: HTMLDivElement;
let frames: string[];
let salesAdv: typeof import('../src/pages/salesAdv');
let salesMega: typeof import('../src/pages/salesMega');
let salesEqt: typeof import('../src/pages/salesEqt');
let sk123: typeof import('../src/pages/sk123');

beforeEach(async () => {
  vi.resetModules(); // a fresh request cache per case
  calls = installFakeBridge().calls;
  [salesAdv, salesMega, salesEqt, sk123] = await Promise.all([
    import('../src/pages/salesAdv'),
    import('../src/pages/salesMega'),
    import('../src/pages/salesEqt'),
    import('../src/pages/sk123'),
  ]);
  el = document.createElement('div');
  document.body.append(el);
  root = createRoot(el);
  frames = [];
});

afterEach(async () => {
  await act(async () => root.unmount());
  el.remove();
});

// The profiler reports every commit of the tree after the document has been changed, before
// effects run: it sees the frames that `act` would have replaced by the time it returns.
const draw = (node: ReactElement) =>
  act(async () => root.render(<Profiler id="section" onRender={() => frames.push(el.textContent ?? '')}>{node}</Profiler>));

async function answerPending(answers: Record<string, unknown>) {
  await act(async () => {
    for (const c of calls.splice(0)) c.resolve(answers[c.cmd]);
  });
}

async function edit(selector: string, value: string) {
  const input = el.querySelector<HTMLInputElement>(selector)!;
  await act(async () => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(input, value);
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
}

interface Case {
  name: string;
  /** Draws the section with the first (`next` false) or the changed arguments. */
  show: (next: boolean) => Promise<void>;
  /** Changes the arguments from inside, where the section owns them. */
  change?: () => Promise<void>;
  before: Record<string, unknown>;
  after: Record<string, unknown>;
  /** A figure of the first answer, and a label and a figure of the changed arguments' answer. */
  oldFigure: string;
  newLabel: string;
  newFigure: string;
}

const adv = filterDefaults(SALES_ADV_FILTERS);
const mega = filterDefaults(SALES_MEGA_FILTERS);
const eqt = filterDefaults(SALES_EQT_FILTERS);
const skThree = filterDefaults(SK3_FILTERS);

const CASES: Case[] = [
  {
    name: 'Sales Adv total, price type',
    show: (next) => draw(<salesAdv.SalesAdvTotalPage filter={next ? { ...adv, priceType: 'NET' } : adv} />),
    before: { sales_adv_total: total(41028) },
    after: { sales_adv_total: total(39000) },
    oldFigure: rub(41028),
    newLabel: 'Продажи за 2026 год (NET)',
    newFigure: rub(39000),
  },
  {
    name: 'Sales Mega total, year',
    show: (next) => draw(<salesMega.SalesMegaTotalPage filter={next ? { ...mega, year: 2025 } : mega} />),
    before: { sales_mega_total: total(7001) },
    after: { sales_mega_total: total(6002) },
    oldFigure: rub(7001),
    newLabel: 'Сумма пролонгаций в 2025 году (GROSS)',
    newFigure: rub(6002),
  },
  {
    name: 'Sales Eqt total, year',
    show: (next) => draw(<salesEqt.SalesEqtTotalPage filter={next ? { ...eqt, year: 2024 } : eqt} />),
    before: { sales_eqt_total: total(5003) },
    after: { sales_eqt_total: total(4004) },
    oldFigure: rub(5003),
    newLabel: 'Продажи по месяцам (GROSS) — 2024',
    newFigure: rub(4004),
  },
  {
    name: 'SK3, year',
    show: (next) => draw(<sk123.Sk3Page filter={next ? { ...skThree, year: 2025 } : skThree} />),
    before: { sk3_tab2: sk3('Клиент первого года') },
    after: { sk3_tab2: sk3('Клиент второго года') },
    oldFigure: 'Клиент первого года',
    newLabel: '📊 Долг СК3 по кварталам за 2025 (по клиентам)',
    newFigure: 'Клиент второго года',
  },
  {
    name: 'Sales Adv debt, date',
    show: () => draw(<salesAdv.SalesAdvDebtSection orgs={[]} directions={[]} />),
    change: () => edit('input[type="date"]', '2026-01-31'),
    before: { sales_adv_debt: debt(3005) },
    after: { sales_adv_debt: debt(2006) },
    oldFigure: rub(3005),
    newLabel: 'Просроченная ДЗ агентств на 2026-01-31 (0)',
    newFigure: rub(2006),
  },
  {
    name: 'Sales Mega debt, year of the filter',
    show: (next) => draw(<salesMega.SalesMegaDebtSection filter={next ? { ...mega, year: 2025 } : mega} />),
    before: { sales_mega_debt: debt(1007) },
    after: { sales_mega_debt: debt(1008) },
    oldFigure: rub(1007),
    newLabel: 'Задолженность клиентов',
    newFigure: rub(1008),
  },
  {
    name: 'Sales Eqt debt, date',
    show: () => draw(<salesEqt.SalesEqtDebtSection filter={eqt} />),
    change: () => edit('input[type="date"]', '2026-02-28'),
    before: { sales_eqt_debt: debt(9009) },
    after: { sales_eqt_debt: debt(8010) },
    oldFigure: rub(9009),
    newLabel: 'Просроченная ДЗ на 2026-02-28 АГЕНСТВА',
    newFigure: rub(8010),
  },
  {
    name: 'meeting Q2, year',
    show: () => draw(<salesAdv.SalesAdvMeetingQ2Page />),
    change: () => edit('input[type="number"]', '2024'),
    before: { sales_adv_meeting: teams('Команда года 2026') },
    after: { sales_adv_meeting: teams('Команда года 2024') },
    oldFigure: 'Команда года 2026',
    newLabel: 'Стоимость NET 2023',
    newFigure: 'Команда года 2024',
  },
  {
    name: 'meeting, date',
    show: () => draw(<salesAdv.SalesAdvMeetingPage />),
    change: () => edit('input[type="date"]', '2026-11-02'),
    before: { sales_adv_meeting: teams('Команда прошлой даты'), sales_adv_cumulative: cumulative },
    after: { sales_adv_meeting: teams('Команда новой даты'), sales_adv_cumulative: cumulative },
    oldFigure: 'Команда прошлой даты',
    newLabel: 'Q4',
    newFigure: 'Команда новой даты',
  },
];

describe('report sections after a change of their arguments', () => {
  it.each(CASES.map((c) => [c.name, c] as const))('%s: no commit shows the previous answer', async (_, c) => {
    await c.show(false);
    await answerPending(c.before);
    expect(el.textContent).toContain(c.oldFigure);

    frames = [];
    await (c.change ? c.change() : c.show(true));
    expect(calls.length).toBeGreaterThan(0);
    expect(frames.length).toBeGreaterThan(0);
    // Every commit since the change either waits or shows the new answer.
    expect(frames.filter((f) => f.includes(c.oldFigure))).toEqual([]);
    expect(el.querySelector('.data-loading')).not.toBeNull();

    await answerPending(c.after);
    expect(el.textContent).toContain(c.newLabel);
    expect(el.textContent).toContain(c.newFigure);
    expect(frames.filter((f) => f.includes(c.oldFigure))).toEqual([]);
  });
});
