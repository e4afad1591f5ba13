import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { CumulativeSales, DebtDisplayRow, TeamSalesTable } from '../src/api/types';
import { formatRub } from '../src/charts/format';
import { BASE_FILTER } from '../src/filters/types';
import {
  cumulativeCaption,
  cumulativeModel,
  cumulativeOption,
  deltaColor,
  deltaText,
  quarterOfDate,
  yearFromInput,
} from '../src/pages/salesAdv/logic';
import { daysFromInput, todayIso } from '../src/pages/common/inputs';
import { DebtDisplayTable } from '../src/pages/common/reports';
import { TeamTables } from '../src/pages/salesAdv/tables';
import { CumulativeChart } from '../src/pages/salesAdv/CumulativeChart';
import { flush, installFakeBridge } from './fakeBridge';

// Canvas charts do not run under jsdom; the pages' own logic is what is tested here.
vi.mock('../src/charts/EChart', () => ({
  EChart: ({ option }: { option: { title?: { text?: string } } }) => <div className="chart-stub">{option.title?.text}</div>,
}));

const NBSP = '\u00a0';

async function render(node: React.ReactNode) {
  const el = document.createElement('div');
  const root = createRoot(el);
  await act(async () => root.render(node));
  return { el, unmount: () => act(async () => root.unmount()) };
}

describe('inputs', () => {
  it.each<[string, number]>([
    ['7', 7],
    ['0', 1],
    ['', 1],
    ['-5', 1],
    ['abc', 1],
    ['500', 500],
    ['2.5', 2.5],
  ])('days %j -> %d', (text, days) => expect(daysFromInput(text)).toBe(days));

  it.each<[string, number]>([
    ['2', 2020],
    ['20', 2020],
    ['202', 2020],
    ['2024', 2024],
    ['20245', 2030],
    ['2031', 2030],
    ['', 2026],
    ['0', 2026],
    ['x', 2026],
    ['-1', 2020],
  ])('Q2 year %j -> %d', (text, year) => expect(yearFromInput(text)).toBe(year));

  it.each<[string, number]>([
    ['2026-01-01', 1],
    ['2026-03-31', 1],
    ['2026-04-01', 2],
    ['2025-09-30', 3],
    ['2026-10-01', 4],
    ['2026-12-31', 4],
  ])('quarter of %s is %d', (date, q) => expect(quarterOfDate(date)).toBe(q));

  it('todayIso is the local calendar date, not the UTC one', () => {
    // Node re-reads TZ when it is set.
    const env = (globalThis as unknown as { process: { env: Record<string, string | undefined> } }).process.env;
    const saved = env.TZ;
    try {
      env.TZ = 'Asia/Vladivostok'; // UTC+10: local 00:30 is still the previous day in UTC
      expect(todayIso(new Date(2026, 0, 1, 0, 30))).toBe('2026-01-01');
      env.TZ = 'America/New_York'; // UTC-5: local 23:30 is already the next day in UTC
      expect(todayIso(new Date(2026, 11, 31, 23, 30))).toBe('2026-12-31');
    } finally {
      if (saved === undefined) delete env.TZ;
      else env.TZ = saved;
    }
  });
});

describe('team tables', () => {
  it.each<[number | null, string, string | undefined]>([
    [null, 'inf%', 'green'],
    [0, '0.0%', undefined],
    [0.125, '12.5%', 'green'],
    [-0.1234, '-12.3%', 'red'],
    [2, '200.0%', 'green'],
  ])('delta %j shows %s', (delta, text, color) => {
    expect(deltaText(delta)).toBe(text);
    expect(deltaColor(delta)).toBe(color);
  });

  it('captions every team but FREELANCE and keeps the given order', async () => {
    const row = (manager: string, delta: number | null) => ({
      manager,
      net_current: 1234567.5,
      net_previous: 1000,
      delta,
      net_mega: null,
      total_net: 2000,
    });
    const tables: TeamSalesTable[] = [
      { team: 'Команда Б', rows: [row('Петров П.', -0.5), row('Иванов И.', null)] },
      { team: 'FREELANCE', rows: [row('Смирнов С.', 0)] },
    ];
    const { el, unmount } = await render(<TeamTables tables={tables} prevYear={2025} />);
    const cards = [...el.querySelectorAll('.card')];
    expect(cards).toHaveLength(2);
    expect(cards[0].querySelector('.table-caption')?.textContent).toBe('Команда Б');
    expect(cards[1].querySelector('.table-caption')).toBeNull();
    expect([...cards[0].querySelectorAll('th')].map((t) => t.textContent)).toEqual([
      'Менеджер',
      'Стоимость NET (факт)',
      'Стоимость NET 2025',
      'delta_стоимость',
      'Стоимость NET RADO',
      'ИТОГО Стоимость NET',
    ]);
    const first = [...cards[0].querySelectorAll('tbody tr')[0].querySelectorAll('td')];
    expect(first.map((td) => td.textContent)).toEqual([
      'Петров П.',
      `1${NBSP}234${NBSP}568 ₽`,
      `1${NBSP}000 ₽`,
      '-50.0%',
      '0 ₽',
      `2${NBSP}000 ₽`,
    ]);
    expect(first[3].style.color).toBe('red');
    const freelance = cards[1].querySelectorAll('td')[3] as HTMLElement;
    expect([freelance.textContent, freelance.style.color]).toEqual(['0.0%', '']);
    await unmount();

    const empty = await render(<TeamTables tables={[]} prevYear={2025} />);
    expect(empty.el.innerHTML).toBe('');
    await empty.unmount();
  });
});

describe('DebtDisplayTable', () => {
  it('shows the count, the eleven captions, plain texts and kopecks', async () => {
    const row: DebtDisplayRow = {
      agency: 'АГ', link: 'https://x.example/1', manager: 'Иванов И.', client_legal: 'ООО Ромашка', client: 'Ромашка',
      network: 'Сеть 1', order_bill: 'З-1/С-2', appendix: 'Прил. 3', placement_month: '2026-02',
      payment_plan_date: '2026-03-15', debt: 1234.5,
    };
    const { el, unmount } = await render(<DebtDisplayTable title="Просроченная ДЗ на 2026-04-01 прямые продажи" rows={[row]} />);
    expect(el.querySelector('.table-caption')?.textContent).toBe('Просроченная ДЗ на 2026-04-01 прямые продажи (1)');
    const th = [...el.querySelectorAll('th')];
    expect(th.map((t) => t.textContent)).toEqual([
      'Агентство', 'Ссылка', 'Менеджер', 'ЮрЛ Клиента', 'Клиент', 'Сеть', 'Заказ-Счет', 'Приложение',
      'месяц размещения', 'ДатаОплаты (РО)', 'Долг',
    ]);
    expect(th.map((t) => t.className)).toEqual([...Array(10).fill(''), 'num']);
    const td = [...el.querySelectorAll('td')];
    expect(td.map((t) => t.textContent)).toEqual([
      'АГ', 'https://x.example/1', 'Иванов И.', 'ООО Ромашка', 'Ромашка', 'Сеть 1', 'З-1/С-2', 'Прил. 3', '2026-02',
      '2026-03-15', `1${NBSP}234,50 ₽`,
    ]);
    expect(el.querySelector('a')).toBeNull();
    await unmount();

    const empty = await render(<DebtDisplayTable title="Т" rows={[]} />);
    expect(empty.el.querySelector('.table-caption')?.textContent).toBe('Т (0)');
    expect(empty.el.querySelectorAll('tbody tr')).toHaveLength(0);
    expect(empty.el.querySelectorAll('th')).toHaveLength(11);
    await empty.unmount();
  });

  it('a long list puts a window of rows into the document; scrolling brings the last row', async () => {
    const rows: DebtDisplayRow[] = Array.from({ length: 3000 }, (_, i) => ({
      agency: '', link: '', manager: 'М', client_legal: 'Ю', client: `Клиент ${i}`, network: '', order_bill: '',
      appendix: '', placement_month: '', payment_plan_date: '', debt: i,
    }));
    const { el, unmount } = await render(<DebtDisplayTable title="Т" rows={rows} />);
    expect(el.querySelector('.table-caption')?.textContent).toBe('Т (3000)');
    const table = el.querySelector('table') as HTMLTableElement;
    expect(table.getAttribute('aria-rowcount')).toBe('3001');
    const shown = () => [...el.querySelectorAll('tbody tr')].map((r) => r.children[4].textContent);
    expect(shown().length).toBeLessThan(100);
    expect(shown().slice(0, 2)).toEqual(['Клиент 0', 'Клиент 1']);
    const wrap = el.querySelector('.table-wrap') as HTMLElement;
    await act(async () => {
      wrap.scrollTop = 1e9;
      wrap.dispatchEvent(new Event('scroll'));
    });
    expect(shown().length).toBeLessThan(100);
    expect(shown().at(-1)).toBe('Клиент 2999');
    expect([...el.querySelectorAll('tbody tr')].at(-1)?.lastElementChild?.textContent).toBe(`2${NBSP}999,00 ₽`);
    await unmount();
  });
});

const CUMULATIVE: CumulativeSales = {
  prev_year: 2025,
  curr_year: 2026,
  prev: [
    { date: '2025-01-10', sum: 100 },
    { date: '2025-03-31', sum: 50.004 },
    { date: '2025-04-02', sum: 10 },
  ],
  curr: [
    { date: '2026-01-05', sum: 80 },
    { date: '2026-03-31', sum: 40.126 },
    { date: '2026-04-01', sum: null },
    { date: '2026-05-01', sum: 1000 },
  ],
};

type Line = { name: string; data: (number | null)[]; markPoint?: { data: { name: string; coord: [string, number] }[] }; markLine?: { data: { xAxis: string }[] } };

describe('CumulativeChart', () => {
  it('joins both years on month-day, marks the current and analogous dates and writes the caption', () => {
    const m = cumulativeModel(CUMULATIVE, '2026-04-01');
    expect(m.categories).toEqual(['01-05', '01-10', '03-31', '04-01', '04-02', '05-01']);
    expect(m.prevSeries).toEqual([null, 100, 150, null, 160, null]);
    expect(m.currSeries).toEqual([80, null, 120.13, 120.13, null, 1120.13]);
    // Current: up to 2026-04-01 (the null day counts 0); analogous: 2025 entries up to 2025-04-01.
    expect(m.current?.md).toBe('04-01');
    expect(m.current?.total).toBeCloseTo(120.126, 9);
    expect(m.analog?.md).toBe('03-31');
    expect(m.analog?.total).toBeCloseTo(150.004, 9);
    expect(m.share).toBeCloseTo((120.126 - 150.004) / 150.004, 12);

    const cap = cumulativeCaption(m, '2026-04-01')!;
    expect(cap.lead).toBe(`01.04.2026: 120 ₽ · год назад: 150 ₽ · `);
    expect(cap.delta).toEqual({ text: 'Δ -30 ₽ (-19.9%)', color: 'red' });

    const o = cumulativeOption(CUMULATIVE, m) as { title: { text: string }; xAxis: { axisLabel: object }; series: Line[] };
    expect(o.title.text).toBe('Продажи нарастающим итогом: 2026 vs 2025');
    expect(o.xAxis.axisLabel).toEqual({ fontSize: 10, hideOverlap: true });
    const [prev, curr] = o.series;
    expect([prev.name, curr.name]).toEqual(['2025 год', '2026 год']);
    expect(prev.markPoint?.data).toEqual([{ name: 'Аналог. дата 2025', coord: ['03-31', m.analog!.total] }]);
    expect(curr.markPoint?.data).toEqual([{ name: 'Текущая дата', coord: ['04-01', m.current!.total] }]);
    expect(curr.markLine?.data).toEqual([{ xAxis: '04-01' }]);
  });

  it('a gain is green with a plus sign; a zero base gives no finite share', () => {
    const up = cumulativeCaption(cumulativeModel(CUMULATIVE, '2026-05-31'), '2026-05-31')!;
    expect(up.delta).toEqual({ text: 'Δ +960 ₽ (600.1%)', color: 'green' });
    const zero: CumulativeSales = { ...CUMULATIVE, prev: [{ date: '2025-01-01', sum: 0 }] };
    const z = cumulativeCaption(cumulativeModel(zero, '2026-02-01'), '2026-02-01')!;
    expect(z.delta).toEqual({ text: 'Δ +80 ₽ (inf%)', color: 'green' });
  });

  // Green with "+" from a difference of exactly 0 on; the sign follows the difference itself,
  // not its rounded text.
  it.each<[number, string, string]>([
    [-1, 'Δ -1 ₽ (-1.0%)', 'red'],
    [-0.4, 'Δ -0 ₽ (-0.4%)', 'red'],
    [0, 'Δ +0 ₽ (0.0%)', 'green'],
    [0.4, 'Δ +0 ₽ (0.4%)', 'green'],
    [1, 'Δ +1 ₽ (1.0%)', 'green'],
  ])('a difference of %d reads %j in %s', async (diff, text, color) => {
    const data: CumulativeSales = {
      prev_year: 2025,
      curr_year: 2026,
      prev: [{ date: '2025-01-10', sum: 100 }],
      curr: [{ date: '2026-01-05', sum: 100 + diff }],
    };
    const { el, unmount } = await render(<CumulativeChart data={data} highlight="2026-02-01" />);
    const caption = el.querySelector('.cumulative-caption')!;
    expect(caption.textContent).toBe(`01.02.2026: ${formatRub(100 + diff)} · год назад: 100 ₽ · ${text}`);
    expect((caption.querySelector('span') as HTMLElement).style.color).toBe(color);
    await unmount();
  });

  it('before the first current date: no marks and no caption; empty data: title only', () => {
    const early = cumulativeModel(CUMULATIVE, '2026-01-04');
    expect([early.current, early.analog]).toEqual([null, null]);
    expect(cumulativeCaption(early, '2026-01-04')).toBeNull();
    const [prev, curr] = (cumulativeOption(CUMULATIVE, early) as { series: Line[] }).series;
    expect([prev.markPoint, curr.markPoint, curr.markLine]).toEqual([undefined, undefined, undefined]);

    const none: CumulativeSales = { prev_year: 2025, curr_year: 2026, prev: [], curr: [] };
    const m = cumulativeModel(none, '2026-04-01');
    expect([m.categories, m.current, m.analog]).toEqual([[], null, null]);
    expect(cumulativeCaption(m, '2026-04-01')).toBeNull();
    expect((cumulativeOption(none, m) as { title: { text: string } }).title.text).toBe('Продажи нарастающим итогом: 2026 vs 2025');
  });
});

describe('SalesAdvPage', () => {
  afterEach(() => vi.resetModules());

  it('routes by sub-tab: sk sends nothing, an unknown id shows the total page', async () => {
    const { calls } = installFakeBridge();
    const { SalesAdvPage } = await import('../src/pages/salesAdv');
    const filter = { ...BASE_FILTER, orgs: ['ВЕРНАЛ ООО'], priceType: 'NET' };
    const sk = await render(<SalesAdvPage filter={filter} tab="sk" />);
    expect(sk.el.querySelector('h2')?.textContent).toBe('СК1 и СК2');
    expect(sk.el.querySelector('.card')?.textContent).toBe('В прототипе вкладка полностью закомментирована (dash:1099-1137) — пустая.');
    await flush();
    expect(calls).toHaveLength(0);
    await sk.unmount();

    const total = await render(<SalesAdvPage filter={filter} tab="nonsense" />);
    expect(total.el.querySelector('h2')?.textContent).toBe('Продажи РЕКЛАМЫ — 2026');
    expect(calls.map((c) => [c.cmd, JSON.stringify(c.args)])).toEqual([
      ['sales_adv_total', JSON.stringify({ year: 2026, priceType: 'NET', orgs: ['ВЕРНАЛ ООО'], directions: [], managers: [], brands: [], mediaTypes: [] })],
    ]);
    await act(async () => calls[0].reject('invalid price type'));
    expect(total.el.querySelector('.error-box')?.textContent).toBe('invalid price type');
    expect(total.el.querySelector('h2')).not.toBeNull();
    await total.unmount();
  });

  it('meeting page: sends both commands at once; one failure hides both and shows its text', async () => {
    const { calls } = installFakeBridge();
    const { SalesAdvPage } = await import('../src/pages/salesAdv');
    const today = todayIso();
    const page = await render(<SalesAdvPage filter={BASE_FILTER} tab="meeting" />);
    expect(page.el.querySelector('.filter-hint')?.textContent).toBe(
      `квартал выводится из даты: Q${quarterOfDate(today)} · год зафиксирован 2026 (dash:991)`,
    );
    expect(calls.map((c) => [c.cmd, c.args])).toEqual([
      ['sales_adv_meeting', { date: today, year: 2026, quarter: quarterOfDate(today) }],
      ['sales_adv_cumulative', { year: 2026 }],
    ]);
    await act(async () => calls[1].reject('cumulative failed'));
    expect(page.el.querySelector('.error-box')?.textContent).toBe('cumulative failed');
    await act(async () => calls[0].resolve([{ team: 'A', rows: [] }]));
    expect(page.el.querySelector('.error-box')?.textContent).toBe('cumulative failed');
    expect(page.el.querySelector('.card')).toBeNull();
    await page.unmount();
  });

  it('payments sub-tab: starts with the last 7 days and receivables as of today', async () => {
    const { calls } = installFakeBridge();
    const { SalesAdvPage } = await import('../src/pages/salesAdv');
    const today = todayIso();
    const page = await render(<SalesAdvPage filter={BASE_FILTER} tab="payments" />);
    expect(calls).toHaveLength(3);
    expect(Object.fromEntries(calls.map((c) => [c.cmd, c.args]))).toEqual({
      sales_adv_payments: { days: 7, today: null, orgs: [], directions: [] },
      sales_adv_payment_plan: { orgs: [], directions: [] },
      sales_adv_debt: { date: today, orgs: [], directions: [] },
    });
    const inputs = [...page.el.querySelectorAll('input')].map((i) => [i.type, i.value]);
    expect(inputs).toEqual([['number', '7'], ['date', today]]);
    await page.unmount();
  });

  const prevYearHead = (el: HTMLElement) => el.querySelectorAll('.card th')[2]?.textContent;

  it('meeting page: its team tables compare with 2025', async () => {
    const { calls } = installFakeBridge();
    const { SalesAdvPage } = await import('../src/pages/salesAdv');
    const page = await render(<SalesAdvPage filter={BASE_FILTER} tab="meeting" />);
    await act(async () => {
      calls[0].resolve([{ team: 'A', rows: [] }]);
      calls[1].resolve({ prev_year: 2025, curr_year: 2026, prev: [], curr: [] });
    });
    expect(prevYearHead(page.el)).toBe('Стоимость NET 2025');
    await page.unmount();
  });

  it('Q2 page: starts at 2026 and quarter 2, bounds the year arrows to 2020..2030, compares with the year before', async () => {
    const { calls } = installFakeBridge();
    const { SalesAdvPage } = await import('../src/pages/salesAdv');
    const page = await render(<SalesAdvPage filter={BASE_FILTER} tab="q2" />);
    expect(calls.map((c) => [c.cmd, c.args])).toEqual([['sales_adv_meeting', { date: todayIso(), year: 2026, quarter: 2 }]]);
    const year = page.el.querySelector('input[type="number"]') as HTMLInputElement;
    expect([year.min, year.max, year.value, year.style.width]).toEqual(['2020', '2030', '2026', '80px']);
    const quarter = page.el.querySelector('select') as HTMLSelectElement;
    expect([[...quarter.options].map((o) => o.textContent), quarter.value]).toEqual([['1', '2', '3', '4'], '2']);
    await act(async () => calls[0].resolve([{ team: 'A', rows: [] }]));
    expect(prevYearHead(page.el)).toBe('Стоимость NET 2025');
    await page.unmount();
  });
});
