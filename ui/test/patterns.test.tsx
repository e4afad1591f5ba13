import { act, useState } from 'react';
import { createRoot } from 'react-dom/client';
import { describe, expect, it, vi } from 'vitest';
import { PlanCard, ReportSection, usePlanCard, useReportSection } from '../src/charts/report';
import { SALES_ADV_FILTERS } from '../src/filters/configs';
import { filterDefaults } from '../src/filters/logic';
import type { FilterConfig, FilterValue, OptionMap } from '../src/filters/types';
import { installFakeBridge } from './fakeBridge';

function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

describe('report section and plan card', () => {
  it('applies only the latest request and shows its error text', async () => {
    const pending = new Map<number, ReturnType<typeof deferred<string>>>();
    const load = (n: number) => {
      const d = deferred<string>();
      pending.set(n, d);
      return d.promise;
    };
    let setN!: (n: number) => void;
    function Section() {
      const [n, set] = useState(1);
      setN = set;
      const s = useReportSection(() => load(n), [n]);
      return <ReportSection state={s}>{(r) => <p className="result">{r}</p>}</ReportSection>;
    }
    const el = document.createElement('div');
    const root = createRoot(el);
    await act(async () => root.render(<Section />));
    expect(el.querySelector('.data-loading')).not.toBeNull();
    await act(async () => setN(2));
    await act(async () => pending.get(2)!.resolve('second'));
    expect(el.querySelector('.result')?.textContent).toBe('second');
    await act(async () => setN(3));
    expect(el.querySelector('.data-loading')).not.toBeNull();
    await act(async () => pending.get(1)!.resolve('first, late'));
    expect(el.querySelector('.data-loading')).not.toBeNull();
    await act(async () => pending.get(3)!.reject('invalid year: 1999'));
    expect(el.querySelector('.error-box')?.textContent).toBe('invalid year: 1999');
    await act(async () => root.unmount());
  });

  it('a section shown again shows its waiting sign for a frame before drawing the cached answer', async () => {
    const { calls } = installFakeBridge();
    const { invokeCached } = await import('../src/api/cache');
    function Section() {
      const s = useReportSection(() => invokeCached<string>('cached_report', { n: 1 }), []);
      return <ReportSection state={s}>{(r) => <p className="result">{r}</p>}</ReportSection>;
    }
    const el = document.createElement('div');
    let root = createRoot(el);
    await act(async () => root.render(<Section />));
    await act(async () => calls[0].resolve('answer'));
    expect(el.querySelector('.result')?.textContent).toBe('answer');
    await act(async () => root.unmount());

    root = createRoot(el);
    await act(async () => root.render(<Section />));
    expect(calls).toHaveLength(1);
    expect(el.querySelector('.data-loading')).not.toBeNull();
    await act(() => new Promise<void>((r) => requestAnimationFrame(() => setTimeout(r, 0))));
    expect(el.querySelector('.result')?.textContent).toBe('answer');
    await act(async () => root.unmount());
  });

  it('plan card keeps its error after a later success', async () => {
    const answers: ReturnType<typeof deferred<string>>[] = [];
    let setN!: (n: number) => void;
    function Card() {
      const [n, set] = useState(1);
      setN = set;
      const s = usePlanCard(() => {
        const d = deferred<string>();
        answers.push(d);
        return d.promise;
      }, [n]);
      return <PlanCard state={s}>{(r) => <p className="result">{r}</p>}</PlanCard>;
    }
    const el = document.createElement('div');
    const root = createRoot(el);
    await act(async () => root.render(<Card />));
    expect(el.querySelector('.card .data-loading')).not.toBeNull();
    await act(async () => answers[0].resolve('chart 1'));
    await act(async () => setN(2));
    expect(el.querySelector('.result')?.textContent).toBe('chart 1');
    await act(async () => answers[1].reject('boom'));
    await act(async () => setN(3));
    await act(async () => answers[2].resolve('chart 3'));
    expect(el.querySelector('.card .error-box')?.textContent).toBe('boom');
    await act(async () => root.unmount());
  });
});

describe('useDomainOptions', () => {
  it('loads all domain lists in one run, keeps the map object when unchanged, drops outdated runs', async () => {
    vi.resetModules();
    const { calls } = installFakeBridge();
    const { useDomainOptions } = await import('../src/filters/useDomainOptions');
    const maps: OptionMap[] = [];
    let setValue!: (v: FilterValue) => void;
    function Probe({ config }: { config: FilterConfig }) {
      const [value, set] = useState(() => filterDefaults(config));
      setValue = set;
      maps.push(useDomainOptions(config, value, 'sales_adv/total'));
      return null;
    }
    const root = createRoot(document.createElement('div'));
    await act(async () => root.render(<Probe config={SALES_ADV_FILTERS} />));
    expect(calls.map((c) => c.args.column)).toEqual(['Вид медиа', 'Менеджер', 'Бренд']);
    await act(async () => {
      calls[0].resolve(['m1']);
      calls[1].resolve(['Иванов']);
      calls[2].resolve(['b1']);
    });
    const loaded = maps[maps.length - 1];
    expect(loaded).toEqual({ mediaTypes: ['m1'], managers: ['Иванов'], brands: ['b1'] });

    // A change whose lists come back equal keeps the same map object (answered from the cache).
    const v = filterDefaults(SALES_ADV_FILTERS);
    await act(async () => setValue({ ...v, priceType: 'NET' }));
    expect(calls).toHaveLength(3);
    expect(maps[maps.length - 1]).toBe(loaded);

    // Two quick year changes: the first run's late answer is ignored.
    await act(async () => setValue({ ...v, year: 2025 }));
    await act(async () => setValue({ ...v, year: 2024 }));
    const [y25, y24] = [calls[3], calls[4]];
    expect([y25.args.conds, y24.args.conds]).toEqual([
      expect.arrayContaining([{ col: 'год', eq: 2025 }]),
      expect.arrayContaining([{ col: 'год', eq: 2024 }]),
    ]);
    await act(async () => y24.resolve(['Петров']));
    expect(maps[maps.length - 1].managers).toEqual(['Петров']);
    await act(async () => y25.resolve(['Сидоров']));
    expect(maps[maps.length - 1].managers).toEqual(['Петров']);

    // A failure changes nothing and is logged.
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    await act(async () => setValue({ ...v, year: 2023 }));
    await act(async () => calls[calls.length - 1].reject('filter_domain: unknown table x'));
    expect(errors).toHaveBeenCalledWith('filter_domain: unknown table x');
    expect(maps[maps.length - 1].managers).toEqual(['Петров']);
    errors.mockRestore();
    await act(async () => root.unmount());
  });
});
