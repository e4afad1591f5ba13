// The whole page's domain-default sync: two filter keys of one configuration with other years
// must each end up with the managers of their own year.
import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { describe, expect, it, vi } from 'vitest';
import { installFakeBridge, type Call } from './fakeBridge';

vi.mock('../src/charts/EChart', () => ({ EChart: () => null }));
vi.mock('../src/charts/warmUp', () => ({ warmUpOnce: () => {} }));

const MANAGERS: Record<number, string[]> = { 2025: ['Аня', 'Борис'], 2026: ['Вера', 'Глеб'] };
const yearOf = (c: Call) => (c.args.conds as { col: string; eq?: number }[]).find((x) => x.col === 'год')?.eq;
const isManagers = (c: Call) => c.cmd === 'filter_domain' && c.args.column === 'Менеджер';

describe('domain-default sync across the Sales Mega sub-tabs', () => {
  it('a sub-tab switch waits for its own year’s managers, and neither sub-tab takes the other’s', async () => {
    const { calls } = installFakeBridge();
    const { App } = await import('../src/shell/App');
    const answered = new Set<Call>();
    // Answers every pending domain call but the held ones; report commands stay pending.
    const answerDomains = async (hold: (c: Call) => boolean = () => false) =>
      act(async () => {
        for (const c of calls) {
          if (c.cmd !== 'filter_domain' || answered.has(c) || hold(c)) continue;
          answered.add(c);
          c.resolve(isManagers(c) ? MANAGERS[yearOf(c)!] : []);
        }
      });
    const argsOf = (cmd: string) => calls.filter((c) => c.cmd === cmd).map((c) => c.args);
    const host = document.createElement('div');
    document.body.appendChild(host);
    const root = createRoot(host);
    const click = (text: string) =>
      act(async () => [...host.querySelectorAll('button')].find((b) => b.textContent?.includes(text))!.click());
    const managersButton = () => host.querySelector('.ms-button')!.textContent;

    await act(async () => root.render(<App />));
    await answerDomains();
    await click('Sales Mega');
    // The 2026 managers answer is late.
    const held2026 = (c: Call) => isManagers(c) && yearOf(c) === 2026;
    await answerDomains(held2026);
    await act(async () => {
      const year = host.querySelector('select.filter-select') as HTMLSelectElement;
      year.value = '2025';
      year.dispatchEvent(new Event('change', { bubbles: true }));
    });
    await answerDomains(held2026);
    expect(argsOf('sales_mega_total').at(-1)).toMatchObject({ year: 2025, managers: MANAGERS[2025] });

    await click('График поступлений ДС и ДЗ');
    await answerDomains(held2026);
    const payments = ['sales_mega_payments', 'sales_mega_payment_plan', 'sales_mega_debt'];
    for (const cmd of payments) {
      // Until its own domain arrives, the sub-tab sends no restriction, never the other year's list.
      expect(argsOf(cmd).length).toBeGreaterThan(0);
      expect(argsOf(cmd).every((a) => (a.managers as string[]).length === 0)).toBe(true);
    }
    await answerDomains();
    for (const cmd of payments) expect(argsOf(cmd).at(-1)).toMatchObject({ year: 2026, managers: MANAGERS[2026] });
    expect(managersButton()).toContain('выбрано: 2');

    // Back on the first sub-tab: its selection is still its own year's whole domain.
    await click('Продажи RADO');
    await answerDomains();
    expect(host.textContent).toContain('менеджеры: Аня, Борис');
    expect(argsOf('sales_mega_total').some((a) => (a.managers as string[]).includes('Вера'))).toBe(false);
    // And it still follows its domain: a later change of year brings that year's managers.
    await act(async () => {
      const year = host.querySelector('select.filter-select') as HTMLSelectElement;
      year.value = '2026';
      year.dispatchEvent(new Event('change', { bubbles: true }));
    });
    await answerDomains();
    expect(argsOf('sales_mega_total').at(-1)).toMatchObject({ year: 2026, managers: MANAGERS[2026] });

    await act(async () => root.unmount());
    host.remove();
    // The whole page is drawn many times over: slow on a busy machine, whatever the order of events.
  }, 30_000);
});
