import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  createUpdateFlow,
  downloadingText,
  type UpdateDeps,
  type UpdateState,
} from '../src/update/flow';
import type { CheckResult } from '../src/update/updater';
import { DataUpdatedToast } from '../src/shell/DataUpdatedToast';
import { UpdateToast } from '../src/update/UpdateToast';
import { installFakeBridge } from './fakeBridge';

function harness(deps: Partial<UpdateDeps> = {}) {
  const h = {
    state: { kind: 'idle' } as UpdateState,
    history: [] as string[],
  };
  const set = (next: UpdateState | ((p: UpdateState) => UpdateState)) => {
    h.state = typeof next === 'function' ? next(h.state) : next;
    h.history.push(h.state.kind);
  };
  const flow = createUpdateFlow(set, {
    check: deps.check ?? (async (): Promise<CheckResult> => ({ kind: 'uptodate' })),
    install: deps.install ?? (async () => {}),
  });
  return { h, flow };
}

describe('update state machine', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('automatic check runs once after 5 s and shows nothing when up to date', async () => {
    const check = vi.fn(async (): Promise<CheckResult> => ({ kind: 'uptodate' }));
    const { h, flow } = harness({ check });
    flow.scheduleAutoCheck();
    // The product's own delay, written out: a test that reads the constant passes whatever it is.
    await vi.advanceTimersByTimeAsync(4_999);
    expect(check).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(check).toHaveBeenCalledTimes(1);
    expect(h.history).toEqual(['checking', 'idle']);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(check).toHaveBeenCalledTimes(1);
  });

  it('a cancelled automatic check never runs', async () => {
    const check = vi.fn(async (): Promise<CheckResult> => ({ kind: 'uptodate' }));
    const { flow } = harness({ check });
    const cancel = flow.scheduleAutoCheck();
    cancel();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(check).not.toHaveBeenCalled();
  });

  it('automatic failure is a console warning only; manual failure shows the error text', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { h, flow } = harness({ check: () => Promise.reject('Could not fetch a valid release JSON from the remote') });
    await flow.runUpdateCheck(false);
    expect(h.state).toEqual({ kind: 'idle' });
    expect(warn).toHaveBeenCalledWith('[updater] auto-check failed:', 'Could not fetch a valid release JSON from the remote');
    await flow.runUpdateCheck(true);
    expect(h.state).toEqual({ kind: 'error', message: 'Could not fetch a valid release JSON from the remote' });
    warn.mockRestore();
  });

  it('manual up-to-date shows for 4 s; a later state is not cleared by the timer', async () => {
    const { h, flow } = harness();
    await flow.runUpdateCheck(true);
    expect(h.state.kind).toBe('uptodate');
    await vi.advanceTimersByTimeAsync(3_999);
    expect(h.state.kind).toBe('uptodate');
    await vi.advanceTimersByTimeAsync(1);
    expect(h.state.kind).toBe('idle');

    // Dismissed, then checked again 1 s later: the first timer clears the new box at 4 s.
    await flow.runUpdateCheck(true);
    h.state = { kind: 'idle' };
    await vi.advanceTimersByTimeAsync(1_000);
    await flow.runUpdateCheck(true);
    await vi.advanceTimersByTimeAsync(3_000);
    expect(h.state.kind).toBe('idle');

    await flow.runUpdateCheck(true);
    h.state = { kind: 'available', version: '0.3.0', notes: '' };
    await vi.advanceTimersByTimeAsync(4_000);
    expect(h.state.kind).toBe('available');
  });

  it('available, downloading and ready; an install failure shows the error', async () => {
    const { h, flow } = harness({
      check: async () => ({ kind: 'available', version: '0.2.12', notes: 'fixes' }),
      install: async (progress) => {
        progress(0, 100);
        progress(50, 100);
      },
    });
    await flow.runUpdateCheck(false);
    expect(h.state).toEqual({ kind: 'available', version: '0.2.12', notes: 'fixes' });
    await flow.runInstall();
    expect(h.history.slice(-3)).toEqual(['downloading', 'downloading', 'ready']);

    const failing = harness({ install: () => Promise.reject('signature error') });
    await failing.flow.runInstall();
    expect(failing.h.state).toEqual({ kind: 'error', message: 'signature error' });
  });
});

describe('installUpdate over the bridge', () => {
  it('counts progress, sends onEvent and rid, and forgets the update once installed', async () => {
    vi.resetModules();
    const { calls, host } = installFakeBridge();
    const updater = await import('../src/update/updater');
    const checking = updater.checkForUpdate();
    await vi.waitFor(() => expect(calls).toHaveLength(1));
    expect(calls[0]).toMatchObject({ cmd: 'plugin:updater|check', args: {} });
    calls[0].resolve({ rid: 7, currentVersion: '0.2.11', version: '0.2.12', date: null, body: null, rawJson: {} });
    expect(await checking).toEqual({ kind: 'available', version: '0.2.12', notes: '' });

    const seen: [number, number | null | undefined][] = [];
    const installing = updater.installUpdate((d, t) => seen.push([d, t]));
    await vi.waitFor(() => expect(calls).toHaveLength(2));
    expect(calls[1].cmd).toBe('plugin:updater|download_and_install');
    expect(Object.keys(calls[1].args)).toEqual(['onEvent', 'rid']);
    expect(calls[1].args.rid).toBe(7);
    const channel = (calls[1].args.onEvent as { __channel: number }).__channel;
    const send = (m: unknown) => host.deliverChannel!(channel, m);
    send({ event: 'Started', data: { contentLength: null } });
    send({ event: 'Progress', data: { chunkLength: 2_000_000 } });
    send({ event: 'Progress', data: { chunkLength: 1_500_000 } });
    send({ event: 'Finished' });
    calls[1].resolve(null);
    await installing;
    expect(seen).toEqual([
      [0, null],
      [2_000_000, null],
      [3_500_000, null],
      [3_500_000, null],
    ]);
    expect(seen.map(([d, t]) => downloadingText(d, t))).toEqual([
      'Скачиваю обновление… 0 МБ',
      'Скачиваю обновление… 2 МБ',
      'Скачиваю обновление… 4 МБ',
      'Скачиваю обновление… 4 МБ',
    ]);
    // Nothing pending any more: a second install does nothing.
    await updater.installUpdate(() => {});
    expect(calls).toHaveLength(2);
  });

  it('shows percentages for a known size', () => {
    expect(downloadingText(0, 3_500_000)).toBe('Скачиваю обновление… 0%');
    expect(downloadingText(1_750_000, 3_500_000)).toBe('Скачиваю обновление… 50%');
    expect(downloadingText(17_500, 3_500_000)).toBe('Скачиваю обновление… 1%'); // 0.5 rounds up
    expect(downloadingText(57, 200)).toBe('Скачиваю обновление… 29%'); // 28.5 exactly, not 28.4999…
    expect(downloadingText(3_500_000, 3_500_000)).toBe('Скачиваю обновление… 100%');
    expect(downloadingText(1_000_000, 0)).toBe('Скачиваю обновление… 1 МБ');
  });
});

describe('UpdateToast', () => {
  it.each<[UpdateState, string | null, string | null]>([
    [{ kind: 'idle' }, null, null],
    [{ kind: 'checking' }, null, null],
    [{ kind: 'available', version: '0.2.12', notes: '' }, 'Доступна версия 0.2.12', 'Обновить'],
    [{ kind: 'available', version: '0.2.12', notes: 'Исправления' }, 'Доступна версия 0.2.12 — Исправления', 'Обновить'],
    [{ kind: 'downloading', downloaded: 5, total: 10 }, 'Скачиваю обновление… 50%', null],
    [{ kind: 'ready' }, 'Обновление установлено', 'Перезапустить'],
    [{ kind: 'uptodate' }, 'У вас последняя версия', null],
    [{ kind: 'error', message: 'boom' }, 'Ошибка обновления: boom', null],
  ])('%o', async (state, text, action) => {
    const el = document.createElement('div');
    const root = createRoot(el);
    await act(async () => root.render(<UpdateToast state={state} onInstall={() => {}} onRestart={() => {}} onDismiss={() => {}} />));
    const box = el.querySelector('[role="status"]');
    if (text === null) {
      expect(box).toBeNull();
    } else {
      expect(box?.querySelector('span')?.textContent).toBe(text);
      const buttons = [...box!.querySelectorAll('button')];
      expect(buttons.map((b) => b.textContent)).toEqual(action ? [action, '×'] : ['×']);
      expect(buttons[buttons.length - 1].getAttribute('aria-label')).toBe('Закрыть');
    }
    await act(async () => root.unmount());
  });
});

describe('UpdateToast offer', () => {
  // The version and the notes come from the release manifest: direction marks in them (an override
  // never closed, a stray pop) stay inside them, each an isolate of its own.
  it.each([
    ['0.2.12', 'Исправления'],
    ['1.0\u202e-rc', 'a\u202eb'],
    ['\u202c2.0', '\u2067примечания'],
  ])('%j with notes %j', async (version, notes) => {
    const el = document.createElement('div');
    const root = createRoot(el);
    const state: UpdateState = { kind: 'available', version, notes };
    await act(async () => root.render(<UpdateToast state={state} onInstall={() => {}} onRestart={() => {}} onDismiss={() => {}} />));
    const message = el.querySelector('[role="status"] > span')!;
    expect(message.textContent).toBe(`Доступна версия ${version} — ${notes}`);
    const parts = (n: Node): unknown[] => [...n.childNodes].map((c) => (c.nodeName === 'SPAN' ? parts(c) : [c.nodeName, c.textContent]));
    expect(parts(message)).toEqual([
      ['#text', 'Доступна версия '],
      ['BDI', version],
      [
        ['#text', ' — '],
        ['BDI', notes],
      ],
    ]);
    await act(async () => root.unmount());
  });
});

describe('DataUpdatedToast', () => {
  // Direction marks in a run id (a right-to-left override, embeddings, a pop) stay inside it:
  // the id is an isolate of its own, and the sentence around it is the notice's own text.
  it.each([['run-42'], ['abc\u202edef'], ['\u202b\u05d0\u202c)('], ['\u2067x']])('%j', async (runId) => {
    const el = document.createElement('div');
    const root = createRoot(el);
    await act(async () => root.render(<DataUpdatedToast runId={runId} onDismiss={() => {}} />));
    const text = el.querySelector('[role="status"] span')!;
    expect(text.textContent).toBe(`Данные обновлены на сервере (run_id ${runId})`);
    const parts = [...text.childNodes].map((n) => [n.nodeName, n.textContent]);
    expect(parts).toEqual([
      ['#text', 'Данные обновлены на сервере (run_id '],
      ['BDI', runId],
      ['#text', ')'],
    ]);
    await act(async () => root.unmount());
  });
});

describe('App', () => {
  afterEach(() => vi.useRealTimers());

  it('runs its one automatic update check 5 s after it first shows', async () => {
    vi.resetModules();
    const { calls } = installFakeBridge();
    const { App } = await import('../src/shell/App');
    vi.useFakeTimers();
    const el = document.createElement('div');
    const root = createRoot(el);
    await act(async () => root.render(<App />));
    const checks = () => calls.filter((c) => c.cmd === 'plugin:updater|check').length;
    await act(() => vi.advanceTimersByTimeAsync(4_999));
    expect(checks()).toBe(0);
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(checks()).toBe(1);
    await act(() => vi.advanceTimersByTimeAsync(60_000));
    expect(checks()).toBe(1);
    await act(async () => root.unmount());
  });
});
