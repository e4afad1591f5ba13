import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { activeFilterText } from '../src/filters/ActiveFilterLine';
import { ChipGroup } from '../src/filters/ChipGroup';
import { FILTER_CONFIGS, PAYMENTS_FILTERS, SALES_ADV_FILTERS, SALES_MEGA_FILTERS, configFor } from '../src/filters/configs';
import { groupDefs } from '../src/filters/FilterBar';
import { buildConds, filterDefaults, syncDomainDefaults } from '../src/filters/logic';
import { MultiSelect } from '../src/filters/MultiSelect';
import { BASE_FILTER, type FilterValue } from '../src/filters/types';

const ORGS = ['ВЕРНАЛ ООО', 'ДЕЛЬВИНАР ООО', 'Вельтор Груп ООО'];
const ADV5 = ['Digital signage', 'BTL', 'Нестандартные проекты (Реклама)', 'Аудиореклама', 'Мобильное приложение'];
const ADV6 = [...ADV5, 'Агентский Договор RADO'];
const EQT_ORGS = ['ВЕРНАЛ ООО', 'Вельтор Груп ООО', 'ВЕРНАЛ СОЛЮШН (5046183927)'];
const base = { ...BASE_FILTER };

describe('filter configurations', () => {
  it('has the 21 keys, and first sub-tabs fall back to their tab', () => {
    expect(Object.keys(FILTER_CONFIGS)).toHaveLength(21);
    expect(configFor('sales_adv/total', 'sales_adv')).toBe(SALES_ADV_FILTERS);
    expect(configFor('sales_mega/payments', 'sales_mega')).toBe(SALES_MEGA_FILTERS);
    expect(configFor('payments/sk12', 'payments')).toBe(PAYMENTS_FILTERS);
    expect(configFor('sales_adv/meeting', 'sales_adv')).toEqual([]);
  });

  it.each<[string, Partial<FilterValue>]>([
    ['sales_adv', { orgs: ORGS, directions: ADV5 }],
    ['sales_adv/payments', { orgs: ORGS, directions: ADV5 }],
    ['sales_mega', { orgs: ORGS, directions: ['Агентский Договор RADO'] }],
    ['sales_eqt', { year: 2025, orgs: EQT_ORGS, directions: ['Продажа оборудования'] }],
    ['sales_eqt/payments', { year: 2025, orgs: EQT_ORGS, directions: ['Продажа оборудования'] }],
    ['sk123', { orgs: ORGS, directions: ADV6 }],
    ['sk123/sk3', { orgs: ORGS, directions: ADV6 }],
    ['payments', { years: ['2025', '2026'], orgs: ORGS, directions: ADV6 }],
    ['sales_adv/meeting', {}],
  ])('filterDefaults of %s', (key, expected) => {
    const value = filterDefaults(FILTER_CONFIGS[key]);
    expect(value).toEqual({ ...base, ...expected });
    // A copy: changing it never touches the configuration.
    value.orgs.push('x');
    expect(filterDefaults(FILTER_CONFIGS[key]).orgs).toEqual(expected.orgs ?? []);
  });

  it('every empty-configuration key gives the base value', () => {
    for (const [, cfg] of Object.entries(FILTER_CONFIGS).filter(([, c]) => c.length === 0)) {
      expect(filterDefaults(cfg)).toEqual(base);
    }
  });

  it('builds the filter_domain conditions from the value', () => {
    const value = { ...filterDefaults(SALES_ADV_FILTERS), year: 2024, directions: [] };
    const media = SALES_ADV_FILTERS.find((d) => d.id === 'mediaTypes')!.options;
    const managers = SALES_ADV_FILTERS.find((d) => d.id === 'managers')!.options;
    if (media.kind !== 'domain' || managers.kind !== 'domain') throw new Error('domain expected');
    expect(buildConds(media.where, value)).toEqual([{ col: 'Направление деятельности', in: [] }]);
    expect(buildConds(managers.where, value)).toEqual([
      { col: 'год', eq: 2024 },
      { col: 'Организация', in: ORGS },
      { col: 'Направление деятельности', in: ADV6 },
    ]);
    expect(buildConds([{ col: 'c' }], value)).toEqual([{ col: 'c', in: [] }]);
    expect(buildConds(undefined, value)).toEqual([]);
  });

  it('groups widgets: chips alone, other widgets share a row', () => {
    expect(groupDefs(SALES_MEGA_FILTERS).map((g) => g.map((d) => d.id))).toEqual([
      ['year', 'priceType'],
      ['orgs'],
      ['directions'],
      ['managers', 'brands', 'mediaTypes'],
    ]);
  });
});

describe('syncDomainDefaults', () => {
  const key = 'sales_mega/mega';
  const start = filterDefaults(SALES_MEGA_FILTERS);

  it('follows the domain until the user changes the selection', () => {
    const memory = new Map<string, readonly string[]>();
    // Nothing loaded yet: nothing happens.
    expect(syncDomainDefaults(SALES_MEGA_FILTERS, {}, start, key, memory)).toBeNull();

    const v1 = syncDomainDefaults(SALES_MEGA_FILTERS, { managers: ['A', 'B'] }, start, key, memory)!;
    expect(v1.managers).toEqual(['A', 'B']);
    expect(v1.directions).toEqual(start.directions);
    expect(memory.get('sales_mega/mega/managers')).toEqual(['A', 'B']);
    // The same domain again: nothing.
    expect(syncDomainDefaults(SALES_MEGA_FILTERS, { managers: ['A', 'B'] }, v1, key, memory)).toBeNull();
    // A new year's domain replaces an untouched selection.
    const v2 = syncDomainDefaults(SALES_MEGA_FILTERS, { managers: ['C'] }, v1, key, memory)!;
    expect(v2.managers).toEqual(['C']);

    // The user clears it ("Сбросить (все)"): kept, while the memory moves on.
    const cleared = { ...v2, managers: [] };
    expect(syncDomainDefaults(SALES_MEGA_FILTERS, { managers: ['D', 'E'] }, cleared, key, memory)).toBeNull();
    expect(memory.get('sales_mega/mega/managers')).toEqual(['D', 'E']);
    expect(syncDomainDefaults(SALES_MEGA_FILTERS, { managers: ['F'] }, cleared, key, memory)).toBeNull();
  });

  it('keeps memory per filter key and ignores non-domain defaults', () => {
    const memory = new Map<string, readonly string[]>();
    syncDomainDefaults(SALES_MEGA_FILTERS, { managers: ['A'] }, start, key, memory);
    const other = syncDomainDefaults(SALES_MEGA_FILTERS, { managers: ['A'] }, start, 'sales_mega/payments', memory);
    expect(other?.managers).toEqual(['A']);
    expect(syncDomainDefaults(SALES_ADV_FILTERS, { managers: ['A'], brands: ['b'] }, base, 'sales_adv/total', memory)).toBeNull();
  });
});

describe('ActiveFilterLine', () => {
  it('summarises lists as все, one or two names, or a count', () => {
    const text = activeFilterText({
      ...base,
      orgs: ['ВЕРНАЛ ООО', 'ДЕЛЬВИНАР ООО'],
      directions: ['BTL'],
      managers: ['a', 'b', 'c'],
      priceType: 'NET',
    });
    expect(text).toBe(
      'Активный фильтр — организации: ВЕРНАЛ ООО, ДЕЛЬВИНАР ООО · направления: BTL · менеджеры: выбрано 3' +
        ' · бренды: все · вид медиа: все · цены: NET',
    );
  });
});

let root: Root | null = null;
let host: HTMLDivElement;
afterEach(async () => {
  if (root) await act(async () => root!.unmount());
  root = null;
  host?.remove();
});

async function mount(node: React.ReactNode) {
  host = document.createElement('div');
  document.body.appendChild(host);
  root = createRoot(host);
  await act(async () => root!.render(node));
  return host;
}

function typeInto(input: HTMLInputElement, text: string) {
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
  setter.call(input, text);
  input.dispatchEvent(new Event('input', { bubbles: true }));
}

describe('ChipGroup', () => {
  it('counts and toggles in selection order', async () => {
    const onChange = vi.fn();
    const el = await mount(<ChipGroup label="Организация" options={['A', 'B', 'C']} selected={[]} onChange={onChange} />);
    expect(el.querySelector('.filter-label')?.textContent).toBe('Организация: все');
    await act(async () => (el.querySelectorAll('.chip')[1] as HTMLButtonElement).click());
    expect(onChange).toHaveBeenLastCalledWith(['B']);
    await act(async () => root!.render(<ChipGroup label="Организация" options={['A', 'B', 'C']} selected={['B']} onChange={onChange} />));
    expect(el.querySelector('.filter-hint')?.textContent).toBe('выбрано 1');
    expect(el.querySelector('.chip-active')?.textContent).toBe('B');
    await act(async () => (el.querySelectorAll('.chip')[0] as HTMLButtonElement).click());
    expect(onChange).toHaveBeenLastCalledWith(['B', 'A']);
  });
});

describe('MultiSelect', () => {
  const options = Array.from({ length: 450 }, (_, i) => `Менеджер ${String(i).padStart(3, '0')}`);

  it('shows at most 200 entries, the rest count, and the search texts', async () => {
    const onChange = vi.fn();
    const el = await mount(<MultiSelect label="Менеджер" options={options} selected={[]} onChange={onChange} />);
    const button = el.querySelector('.ms-button') as HTMLButtonElement;
    expect(button.textContent).toBe('все (450)▾');
    await act(async () => button.click());
    expect(button.textContent).toBe('все (450)▴');
    const search = el.querySelector('.ms-search') as HTMLInputElement;
    expect(document.activeElement).toBe(search);
    expect(search.placeholder).toBe('поиск… (450)');
    expect(el.querySelectorAll('.ms-item')).toHaveLength(200);
    expect(el.querySelector('.ms-more')?.textContent).toBe('…ещё 250, уточните поиск');
    expect((el.querySelector('.ms-actions button') as HTMLButtonElement).disabled).toBe(true);

    await act(async () => typeInto(search, '   '));
    expect(search.placeholder).toBe('поиск… (450)');
    await act(async () => typeInto(search, '  МЕНЕДЖЕР 44'));
    expect(search.placeholder).toBe('поиск… (10)');
    expect(el.querySelector('.ms-more')).toBeNull();
    await act(async () => typeInto(search, 'нет такого'));
    expect(search.placeholder).toBe('поиск… (0)');
    expect(el.querySelector('.ms-more')?.textContent).toBe('ничего не найдено');

    await act(async () => typeInto(search, '449'));
    await act(async () => (el.querySelector('.ms-item input') as HTMLInputElement).click());
    expect(onChange).toHaveBeenLastCalledWith(['Менеджер 449']);
  });

  // Up to and including 200 matches every one is listed and nothing more is said.
  it.each<[number, number, string | null]>([
    [199, 199, null],
    [200, 200, null],
    [201, 200, '…ещё 1, уточните поиск'],
  ])('%d matching options list %d entries', async (count, listed, more) => {
    const el = await mount(<MultiSelect label="Менеджер" options={options.slice(0, count)} selected={[]} onChange={() => {}} />);
    await act(async () => (el.querySelector('.ms-button') as HTMLButtonElement).click());
    expect(el.querySelectorAll('.ms-item')).toHaveLength(listed);
    expect(el.querySelector('.ms-more')?.textContent ?? null).toBe(more);
  });

  it('reads the selection count, resets to all, and closes on an outside press keeping the search', async () => {
    const onChange = vi.fn();
    const el = await mount(<MultiSelect label="Бренд" options={['x', 'y', 'z']} selected={['z', 'x']} onChange={onChange} />);
    const button = el.querySelector('.ms-button') as HTMLButtonElement;
    expect(button.textContent).toBe('выбрано: 2▾');
    await act(async () => button.click());
    const checks = [...el.querySelectorAll<HTMLInputElement>('.ms-item input')].map((c) => c.checked);
    expect(checks).toEqual([true, false, true]);
    await act(async () => (el.querySelectorAll<HTMLInputElement>('.ms-item input')[2]).click());
    expect(onChange).toHaveBeenLastCalledWith(['x']);
    await act(async () => typeInto(el.querySelector('.ms-search') as HTMLInputElement, 'y'));
    await act(async () => (el.querySelector('.ms-actions button') as HTMLButtonElement).click());
    expect(onChange).toHaveBeenLastCalledWith([]);

    // A press inside keeps it open; outside closes it.
    await act(async () => el.querySelector('.ms-panel')!.dispatchEvent(new MouseEvent('mousedown', { bubbles: true })));
    expect(el.querySelector('.ms-panel')).not.toBeNull();
    await act(async () => document.body.dispatchEvent(new MouseEvent('mousedown', { bubbles: true })));
    expect(el.querySelector('.ms-panel')).toBeNull();
    await act(async () => button.click());
    expect((el.querySelector('.ms-search') as HTMLInputElement).value).toBe('y');
  });
});
