import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { ConnectionGate } from '../src/shell/ConnectionGate';
import { sanitizeError, withTimeout } from '../src/shell/errors';
import { Splash } from '../src/shell/Splash';
import { installFakeBridge, type Call } from './fakeBridge';

// Imported once with the file. No report is answered here, so no chart is drawn; the canvas
// charts do not run under jsdom anyway (nor does the hidden warm-up chart drawn at start).
vi.mock('../src/charts/EChart', () => ({ EChart: () => null }));
vi.mock('../src/charts/warmUp', () => ({ warmUpOnce: () => {} }));

describe('sanitizeError', () => {
  it.each([
    ['request address in parentheses', 'error sending request for url (http://10.0.0.5:8030/api/v1/metadata): timed out', 'error sending request for url (сервер): timed out'],
    ['any letter case, stops at quotes', `HTTPS://Host.example/x?a=1"rest' and 'http://y/z'`, `сервер"rest' and 'сервер'`],
    ['dotted address with port', 'connect to 192.168.1.20:8030 failed', 'connect to сервер failed'],
    ['dotted address without port', 'host 10.1.2.3 down', 'host сервер down'],
    ['not inside a longer word or number', 'v1.2.3.4x a1.2.3.4 1234.1.1.1 1.2.3', 'v1.2.3.4x a1.2.3.4 1234.1.1.1 1.2.3'],
    ['white space runs and ends', '  first\n\tsecond\u00a0\u00a0third\r\n ', 'first second third'],
    ['address ended by no-break space', 'see http://h/p\u00a0now', 'see сервер now'],
  ])('%s', (_name, input, expected) => {
    expect(sanitizeError(input)).toBe(expected);
  });
});

describe('withTimeout', () => {
  afterEach(() => vi.useRealTimers());

  it('rejects with the time-out error and leaves the request running', async () => {
    vi.useFakeTimers();
    let resolve!: (v: string) => void;
    const request = new Promise<string>((r) => (resolve = r));
    const limited = withTimeout(request, 10_000);
    const outcome = limited.then(
      () => 'resolved',
      (e: unknown) => String(e),
    );
    await vi.advanceTimersByTimeAsync(9_999);
    resolve('late');
    await vi.advanceTimersByTimeAsync(1);
    expect(await outcome).toBe('resolved');

    const slow = withTimeout(new Promise<never>(() => {}), 10_000).catch((e: unknown) => String(e));
    await vi.advanceTimersByTimeAsync(10_000);
    expect(await slow).toBe('Error: Сервер не отвечает (тайм-аут 10 с)');
    const rounded = withTimeout(new Promise<never>(() => {}), 2_500).catch((e: unknown) => String(e));
    await vi.advanceTimersByTimeAsync(2_500);
    expect(await rounded).toBe('Error: Сервер не отвечает (тайм-аут 3 с)');
  });

  it('passes a rejection through unchanged', async () => {
    await expect(withTimeout(Promise.reject('plain text'), 1000)).rejects.toBe('plain text');
  });
});

describe('ConnectionGate', () => {
  afterEach(() => vi.useRealTimers());

  // Lets the bridge's answers and the renders they cause run; counts rounds, never time.
  async function until(check: () => boolean) {
    for (let i = 0; i < 50 && !check(); i++) await act(async () => {});
    expect(check()).toBe(true);
  }

  it('shows the cleaned error, times out, retries, then shows the application', async () => {
    // The auto update check and the gate's time limit run on fake time: nothing fires by itself.
    vi.useFakeTimers();
    const { calls } = installFakeBridge();
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    const el = document.createElement('div');
    document.body.appendChild(el);
    const root = createRoot(el);
    const text = (sel: string) => el.querySelector(sel)?.textContent;
    await act(async () => root.render(<ConnectionGate />));
    expect(text('.splash-status')).toBe('Загрузка данных…');
    expect(calls.map((c) => c.cmd)).toEqual(['metadata']);

    await act(async () => calls[0].reject('API GET http://10.0.0.5:8030/api/v1/metadata:\n connection refused'));
    await until(() => el.querySelector('.splash-error-title') !== null);
    expect(text('.splash-error-title')).toBe('Нет подключения к серверу');
    expect(text('.splash-error-text')).toBe('API GET сервер connection refused');
    expect(errors).toHaveBeenCalledWith('[gate] metadata failed:', 'API GET http://10.0.0.5:8030/api/v1/metadata:\n connection refused');

    // A request without an answer for 10 s shows the time-out error and goes on running.
    await act(async () => (el.querySelector('.splash-retry') as HTMLButtonElement).click());
    expect(el.querySelector('.splash-status')).not.toBeNull();
    expect(calls).toHaveLength(2);
    await act(() => vi.advanceTimersByTimeAsync(9_999));
    expect(el.querySelector('.splash-status')).not.toBeNull();
    await act(() => vi.advanceTimersByTimeAsync(1));
    await until(() => el.querySelector('.splash-error-text') !== null);
    expect(text('.splash-error-text')).toBe('Error: Сервер не отвечает (тайм-аут 10 с)');

    // The retry shares the running request; its late answer lets the application in.
    await act(async () => (el.querySelector('.splash-retry') as HTMLButtonElement).click());
    expect(calls).toHaveLength(2);
    await act(async () => calls[1].resolve({ name: 'x', source_type: 'duckdb_local', db_path: null, last_updated: null, row_counts: [['a', 5], ['b', -1], ['c', 10]] }));
    await until(() => el.querySelector('[data-testid="source-badge"]') !== null);
    expect(el.querySelector('.app')).not.toBeNull();
    // The header takes the metadata from the cache: no further metadata command.
    expect(calls.filter((c) => c.cmd === 'metadata')).toHaveLength(2);
    // The first page's report and option lists left as the gate passed, ahead of everything the
    // application sends as it renders; its own hooks joined them instead of sending them again.
    const after = calls.slice(2).map((c) => c.cmd);
    expect(after.slice(0, 4)).toEqual(['sales_adv_total', 'filter_domain', 'filter_domain', 'filter_domain']);
    expect(after.filter((c) => c === 'sales_adv_total' || c === 'filter_domain')).toHaveLength(4);
    expect(text('[data-testid="source-badge"]')).toContain('15');
    await act(async () => root.unmount());
    el.remove();
    errors.mockRestore();
  });
});

const META = { name: 'x', source_type: 'duckdb_local', db_path: null, last_updated: null, row_counts: [] };
const FIRST_PAGE = ['sales_adv_total', 'filter_domain', 'filter_domain', 'filter_domain'];
const firstPageCalls = (calls: Call[]) => calls.filter((c) => FIRST_PAGE.includes(c.cmd));

describe('requests sent at start', () => {
  it('leave as the page script begins; an early failure reaches the application once, unsent again', async () => {
    const { calls } = installFakeBridge();
    vi.resetModules();
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    const { ConnectionGate: Gate } = await import('../src/shell/ConnectionGate');
    expect(calls.map((c) => c.cmd)).toEqual(['metadata', ...FIRST_PAGE]);
    // The first page's requests fail before the gate has even been drawn.
    for (const c of calls.slice(1)) c.reject(`отказ ${c.cmd}`);
    const el = document.createElement('div');
    const root = createRoot(el);
    await act(async () => root.render(<Gate />));
    await act(async () => calls[0].resolve(META));
    for (let i = 0; i < 50 && !el.querySelector('.error-box'); i++) await act(async () => {});
    expect(el.querySelector('.app')).not.toBeNull();
    expect([...el.querySelectorAll('.error-box')].map((e) => e.textContent)).toEqual(['отказ sales_adv_total']);
    expect(errors).toHaveBeenCalledWith('отказ filter_domain');
    expect(firstPageCalls(calls)).toHaveLength(4);
    // Once the application has it, the failure is not kept: the next call asks again.
    const { reportApi } = await import('../src/api/reportApi');
    const again = reportApi.salesAdvTotal(...(Object.values(calls[1].args) as Parameters<typeof reportApi.salesAdvTotal>));
    const totals = calls.filter((c) => c.cmd === 'sales_adv_total');
    expect(totals.map((c) => c.args)).toEqual([calls[1].args, calls[1].args]);
    totals[1].resolve(null);
    expect(await again).toBeNull();
    await act(async () => root.unmount());
    errors.mockRestore();
  });

  it('fail with the gate, which shows its outcome; the retry that passes asks for the first page once more', async () => {
    const { calls } = installFakeBridge();
    vi.resetModules();
    await import('../src/shell/earlyStart');
    expect(calls.map((c) => c.cmd)).toEqual(['metadata', ...FIRST_PAGE]);
    // A source that cannot be reached: everything sent at start fails before the gate is shown.
    await act(async () => calls.forEach((c) => c.reject('refused')));
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    const { ConnectionGate: Gate } = await import('../src/shell/ConnectionGate');
    const el = document.createElement('div');
    const root = createRoot(el);
    await act(async () => root.render(<Gate />));
    for (let i = 0; i < 50 && !el.querySelector('.splash-error-text'); i++) await act(async () => {});
    expect(el.querySelector('.splash-error-text')?.textContent).toBe('refused');
    expect(calls).toHaveLength(5);
    await act(async () => (el.querySelector('.splash-retry') as HTMLButtonElement).click());
    expect(calls.slice(5).map((c) => c.cmd)).toEqual(['metadata']);
    await act(async () => calls[5].resolve(META));
    for (let i = 0; i < 50 && !el.querySelector('.app'); i++) await act(async () => {});
    expect(firstPageCalls(calls.slice(6)).map((c) => c.cmd)).toEqual(FIRST_PAGE);
    await act(async () => root.unmount());
    errors.mockRestore();
  });
});

describe('Splash', () => {
  it('shows the error view with the retry button even for an empty cleaned text', async () => {
    const el = document.createElement('div');
    const root = createRoot(el);
    await act(async () => root.render(<Splash error="" onRetry={() => {}} />));
    expect(el.querySelector('.splash-spinner')).toBeNull();
    expect(el.querySelector('.splash-retry')?.textContent).toBe('Повторить');
    await act(async () => root.render(<Splash error="" />));
    expect(el.querySelector('.splash-status')?.textContent).toBe('Загрузка данных…');
    await act(async () => root.unmount());
  });
});
