import type { CheckResult, ProgressFn } from './updater';

export type UpdateState =
  | { kind: 'idle' }
  | { kind: 'checking' }
  | { kind: 'available'; version: string; notes: string }
  | { kind: 'uptodate' }
  | { kind: 'downloading'; downloaded: number; total?: number | null }
  | { kind: 'ready' }
  | { kind: 'error'; message: string };

export type SetUpdateState = (next: UpdateState | ((prev: UpdateState) => UpdateState)) => void;

export interface UpdateDeps {
  check: () => Promise<CheckResult>;
  install: (onProgress: ProgressFn) => Promise<void>;
}

export const AUTO_CHECK_DELAY_MS = 5_000;
export const UPTODATE_SHOWN_MS = 4_000;

/** The page's update dialogue as a small state machine over the updater operations. */
export function createUpdateFlow(set: SetUpdateState, deps: UpdateDeps) {
  const timers = new Set<ReturnType<typeof setTimeout>>();
  const later = (ms: number, fn: () => void) => {
    const t = setTimeout(() => {
      timers.delete(t);
      fn();
    }, ms);
    timers.add(t);
    return t;
  };

  async function runUpdateCheck(manual: boolean): Promise<void> {
    set({ kind: 'checking' });
    let result: CheckResult;
    try {
      result = await deps.check();
    } catch (err) {
      if (manual) {
        set({ kind: 'error', message: String(err) });
      } else {
        console.warn('[updater] auto-check failed:', err);
        set({ kind: 'idle' });
      }
      return;
    }
    if (result.kind === 'available') {
      set({ kind: 'available', version: result.version, notes: result.notes });
    } else if (manual) {
      set({ kind: 'uptodate' });
      later(UPTODATE_SHOWN_MS, () => set((s) => (s.kind === 'uptodate' ? { kind: 'idle' } : s)));
    } else {
      set({ kind: 'idle' });
    }
  }

  async function runInstall(): Promise<void> {
    try {
      await deps.install((downloaded, total) => set({ kind: 'downloading', downloaded, total }));
      set({ kind: 'ready' });
    } catch (err) {
      set({ kind: 'error', message: String(err) });
    }
  }

  /** Starts the one automatic check; returns its cancellation. */
  function scheduleAutoCheck(): () => void {
    const t = later(AUTO_CHECK_DELAY_MS, () => void runUpdateCheck(false));
    return () => {
      clearTimeout(t);
      timers.delete(t);
    };
  }

  function dispose(): void {
    timers.forEach((t) => clearTimeout(t));
    timers.clear();
  }

  return { runUpdateCheck, runInstall, scheduleAutoCheck, dispose };
}

export type UpdateFlow = ReturnType<typeof createUpdateFlow>;

/** The message of the status box, without the grey notes part. */
export function downloadingText(downloaded: number, total?: number | null): string {
  if (total !== undefined && total !== null && total !== 0) {
    // Multiply first: (57 / 200) * 100 is 28.499999999999996, and an exact half must round up.
    return `Скачиваю обновление… ${Math.round((downloaded * 100) / total)}%`;
  }
  return `Скачиваю обновление… ${Math.round(downloaded / 1_000_000)} МБ`;
}
