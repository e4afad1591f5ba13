// What each committed frame of a report section or plan card shows after its arguments change:
// the previous answer must never stand under the new arguments' labels, and an answer to
// arguments since replaced must never show, not even for one commit.
import { act, Profiler, type ReactElement } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  PAYMENTS_FILTERS,
  SALES_ADV_FILTERS,
  SALES_ADV_PAYMENTS_FILTERS,
  SALES_EQT_FILTERS,
  SALES_EQT_PAYMENTS_FILTERS,
  SALES_MEGA_FILTERS,
  SK12_FILTERS,
  SK3_FILTERS,
} from '../src/filters/configs';
import { filterDefaults } from '../src/filters/logic';
import { type Call, installFakeBridge } from './fakeBridge';

vi.mock('../src/charts/EChart', () => ({
  EChart: ({ option }: { option: { title?: { text?: string }; xAxis?: { data?: unknown[] } } }) => (
    <div className="chart-stub">{[option.title?.text, ...(option.xAxis?.data ?? [])].join(' ')}</div>
  ),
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
let paymentsPage: typeof import('../src/pages/payments');

beforeEach(async () => {
  vi.resetModules(); // a fresh request cache per case
  calls = installFakeBridge().calls;
  [salesAdv, salesMega, salesEqt, sk123, paymentsPage] = await Promise.all([
    import('../src/pages/salesAdv'),
    import('../src/pages/salesMega'),
    import('../src/pages/salesEqt'),
    import('../src/pages/sk123'),
    import('../src/pages/payments'),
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

// --- answers that arrive out of order ---------------------------------------------------

const plan = (year: number) => ({ leaked_year: year, months: [{ month: `${year}-01`, sold: 1, paid: 1 }] });
const pays = (clients: number) => ({
  dates: ['2026-03-01'],
  rows: Array.from({ length: clients }, (_, i) => ({ org: 'О', direction: 'Н', client: `К${i}`, by_date: [1], total: 1 })),
  totals: [clients],
  grand_total: clients,
});
const skRows = (agency: string) => ({ sk1: [{ l1: agency, l2: 'Ю', quarter: 1, sum: 5 }], sk2: [], sk3: [] });
const cohort = (month: string) => ({
  fact_months: [month],
  rows: [],
  total: { plan_month: 'Total', cells: [1], fact_sum: 1, plan_sum: 1, debt: 0, debt_cum: 0, fact_eom: 0, debt_eom: 0 },
});
const payScope = filterDefaults(SALES_ADV_PAYMENTS_FILTERS);
const sk12 = filterDefaults(SK12_FILTERS);
const payments = filterDefaults(PAYMENTS_FILTERS);
const eqtPay = filterDefaults(SALES_EQT_PAYMENTS_FILTERS);

interface Late {
  name: string;
  /** Shows the component with its arguments of step 0, 1 or 2: as props, or by editing its own input. */
  step: (i: number) => Promise<void>;
  /** The answers to step i's request, by command (step 0 also those of the sections beside it). */
  answers: (i: number) => Record<string, unknown>;
  /** A text that only the answer of step i shows. */
  figure: (i: number) => string;
}

// Draws `node(i)` at step i; edits `input` to `values[i - 1]` at the later steps.
const viaProps = (node: (i: number) => ReactElement) => (i: number) => draw(node(i));
const viaInput = (node: () => ReactElement, input: string, values: [string, string]) => (i: number) =>
  i === 0 ? draw(node()) : edit(input, values[i - 1]);
const YEARS = [2026, 2025, 2024];
const ORG_SETS = [['ВЕРНАЛ ООО'], ['ДЕЛЬВИНАР ООО'], ['Вельтор Груп ООО']];

const LATE: Late[] = [
  {
    name: 'Sales Adv plan card',
    step: viaProps((i) => <salesAdv.SalesAdvPaymentPlanCard orgs={ORG_SETS[i]} directions={[]} />),
    answers: (i) => ({ sales_adv_payment_plan: plan(2091 + i).months }),
    figure: (i) => String(2091 + i),
  },
  {
    name: 'Sales Mega plan card',
    step: viaProps((i) => <salesMega.SalesMegaPaymentPlanCard filter={{ ...mega, year: YEARS[i] }} />),
    answers: (i) => ({ sales_mega_payment_plan: plan(2091 + i) }),
    figure: (i) => `продаж ${2091 + i} по`,
  },
  {
    name: 'Sales Eqt plan card',
    step: viaProps((i) => <salesEqt.SalesEqtPaymentPlanCard filter={eqtPay} tab1Filter={{ ...eqt, year: YEARS[i] }} />),
    answers: (i) => ({ sales_eqt_payment_plan: plan(2091 + i) }),
    figure: (i) => `продаж ${2091 + i} по`,
  },
  {
    name: 'Sales Adv total',
    step: viaProps((i) => <salesAdv.SalesAdvTotalPage filter={{ ...adv, year: YEARS[i] }} />),
    answers: (i) => ({ sales_adv_total: total(1001 + i) }),
    figure: (i) => rub(1001 + i),
  },
  {
    name: 'Sales Adv payments',
    step: viaInput(() => <salesAdv.SalesAdvPaymentsSection filter={payScope} />, 'input[type="number"]', ['14', '30']),
    answers: (i) => ({ sales_adv_payments: pays(i + 1), sales_adv_payment_plan: [], sales_adv_debt: debt(0) }),
    figure: (i) => `По клиентам (${i + 1})`,
  },
  {
    name: 'Sales Adv debt',
    step: viaInput(() => <salesAdv.SalesAdvDebtSection orgs={[]} directions={[]} />, 'input[type="date"]', ['2026-01-31', '2026-02-28']),
    answers: (i) => ({ sales_adv_debt: debt(2001 + i) }),
    figure: (i) => rub(2001 + i),
  },
  {
    name: 'meeting',
    step: viaInput(() => <salesAdv.SalesAdvMeetingPage />, 'input[type="date"]', ['2026-07-01', '2026-11-02']),
    answers: (i) => ({ sales_adv_meeting: teams(`Команда ${i}`), sales_adv_cumulative: cumulative }),
    figure: (i) => `Команда ${i}`,
  },
  {
    name: 'meeting Q2',
    step: viaInput(() => <salesAdv.SalesAdvMeetingQ2Page />, 'input[type="number"]', ['2024', '2023']),
    answers: (i) => ({ sales_adv_meeting: teams(`Команда ${i}`) }),
    figure: (i) => `Команда ${i}`,
  },
  {
    name: 'Sales Mega total',
    step: viaProps((i) => <salesMega.SalesMegaTotalPage filter={{ ...mega, year: YEARS[i] }} />),
    answers: (i) => ({ sales_mega_total: total(3001 + i) }),
    figure: (i) => rub(3001 + i),
  },
  {
    name: 'Sales Mega payments',
    step: viaInput(() => <salesMega.SalesMegaPaymentsSection filter={mega} />, 'input[type="number"]', ['14', '30']),
    answers: (i) => ({ sales_mega_payments: pays(i + 1) }),
    figure: (i) => `По клиентам (${i + 1})`,
  },
  {
    name: 'Sales Mega debt',
    step: viaProps((i) => <salesMega.SalesMegaDebtSection filter={{ ...mega, year: YEARS[i] }} />),
    answers: (i) => ({ sales_mega_debt: debt(4001 + i) }),
    figure: (i) => rub(4001 + i),
  },
  {
    name: 'Sales Eqt total',
    step: viaProps((i) => <salesEqt.SalesEqtTotalPage filter={{ ...eqt, year: YEARS[i] }} />),
    answers: (i) => ({ sales_eqt_total: total(5001 + i) }),
    figure: (i) => rub(5001 + i),
  },
  {
    name: 'Sales Eqt debt',
    step: viaInput(() => <salesEqt.SalesEqtDebtSection filter={eqtPay} />, 'input[type="date"]', ['2026-01-31', '2026-02-28']),
    answers: (i) => ({ sales_eqt_debt: debt(6001 + i) }),
    figure: (i) => rub(6001 + i),
  },
  {
    name: 'SK1 and SK2',
    step: viaProps((i) => <sk123.Sk12Page filter={{ ...sk12, year: YEARS[i] }} />),
    answers: (i) => ({ sk12_quarters: skRows(`Агентство ${i}`) }),
    figure: (i) => `Агентство ${i}`,
  },
  {
    name: 'SK3',
    step: viaProps((i) => <sk123.Sk3Page filter={{ ...skThree, year: YEARS[i] }} />),
    answers: (i) => ({ sk3_tab2: sk3(`Клиент ${i}`) }),
    figure: (i) => `Клиент ${i}`,
  },
  {
    name: 'Payments',
    step: viaProps((i) => <paymentsPage.PaymentsPage filter={{ ...payments, years: [String(YEARS[i])] }} />),
    answers: (i) => ({ payments_plan_fact: cohort(`2091-0${i + 1}`) }),
    figure: (i) => `2091-0${i + 1}`,
  },
];

const settleAll = (batch: Call[], answers: Record<string, unknown>) =>
  act(async () => {
    for (const c of batch) c.resolve(answers[c.cmd]);
  });
const refuseAll = (batch: Call[], error: string) =>
  act(async () => {
    for (const c of batch) c.reject(error);
  });

describe('answers that arrive out of order', () => {
  const runs = LATE.flatMap((c) => (['answer', 'failure'] as const).map((late) => [c.name, late, c] as const));
  it.each(runs)('%s: the third request answered before the second; the late %s is dropped', async (_, late, c) => {
    await c.step(0);
    await settleAll(calls.splice(0), c.answers(0));
    expect(el.textContent).toContain(c.figure(0));

    frames = [];
    await c.step(1);
    const second = calls.splice(0);
    await c.step(2);
    const third = calls.splice(0);
    expect(second.length).toBeGreaterThan(0);
    expect(third.length).toBeGreaterThan(0);

    await settleAll(third, c.answers(2));
    expect(el.textContent).toContain(c.figure(2));
    await (late === 'answer' ? settleAll(second, c.answers(1)) : refuseAll(second, 'поздний отказ'));
    expect(el.textContent).toContain(c.figure(2));
    expect(el.querySelector('.error-box, .data-loading')).toBeNull();
    expect(frames.filter((f) => f.includes(c.figure(1)) || f.includes('поздний отказ'))).toEqual([]);
  });
});
