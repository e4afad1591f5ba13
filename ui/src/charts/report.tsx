import { answeredFromStore } from '../api/cache';
import { useEffect, useRef, useState, type DependencyList, type ReactNode } from 'react';
import { LoadingIndicator } from './LoadingIndicator';

function start<T>(load: () => Promise<T>): Promise<T> {
  try {
    return Promise.resolve(load());
  } catch (e) {
    return Promise.reject(e);
  }
}

/** Resolves once the browser has drawn a frame (or after 100 ms where no frames come, as in a hidden page). */
function afterFrame(): Promise<void> {
  return new Promise((resolve) => {
    const fallback = setTimeout(resolve, 100);
    requestAnimationFrame(() =>
      setTimeout(() => {
        clearTimeout(fallback);
        resolve();
      }, 0),
    );
  });
}

/**
 * `load()`'s outcome; on a section's first request, an answer from the request cache only after
 * the next frame: a sub-tab shown again then draws its heading and waiting signs at once instead
 * of leaving the screen as it was until every section has drawn its answer.
 */
function startShown<T>(load: () => Promise<T>, first: boolean): Promise<T> {
  const p = start(load);
  if (!first || !answeredFromStore(p) || typeof requestAnimationFrame !== 'function') return p;
  return p.then((v) => afterFrame().then(() => v));
}

export interface SectionState<T> {
  result: T | undefined;
  hasResult: boolean;
  error: string | null;
  loading: boolean;
}

interface HeldState<T> extends SectionState<T> {
  /** The arguments the held outcome (result or error) was asked with. */
  askedWith: DependencyList | null;
}

const sameArgs = (a: DependencyList | null, b: DependencyList) =>
  a !== null && a.length === b.length && a.every((v, i) => Object.is(v, b[i]));

/**
 * Report section: loads on mount and on every change of `deps`; only the
 * latest request's outcome is applied, earlier ones are dropped on arrival.
 * What it shows is decided while rendering: an outcome held for other arguments
 * than the current ones is not shown, so no commit pairs an answer with arguments
 * it was not asked with (the effect below starts the request only after that commit).
 */
export function useReportSection<T>(load: () => Promise<T>, deps: DependencyList): SectionState<T> {
  const [s, setS] = useState<HeldState<T>>({ result: undefined, hasResult: false, error: null, loading: true, askedWith: null });
  const latest = useRef(0);
  useEffect(() => {
    const my = ++latest.current;
    setS((p) => (p.loading && p.error === null ? p : { ...p, loading: true, error: null }));
    startShown(load, my === 1).then(
      (result) => {
        if (my === latest.current) setS({ result, hasResult: true, error: null, loading: false, askedWith: deps });
      },
      (err: unknown) => {
        if (my === latest.current) setS((p) => ({ ...p, error: String(err), loading: false, askedWith: deps }));
      },
    );
  }, deps);
  useEffect(
    () => () => {
      latest.current = -1;
    },
    [],
  );
  if (sameArgs(s.askedWith, deps)) return s;
  return { result: s.result, hasResult: s.hasResult, error: null, loading: true };
}

export function ReportSection<T>({ state, children }: { state: SectionState<T>; children: (result: T) => ReactNode }) {
  if (state.error !== null) return <div className="error-box">{state.error}</div>;
  if (state.loading || !state.hasResult) return <LoadingIndicator />;
  return <>{children(state.result as T)}</>;
}

export interface PlanCardState<T> {
  result: T | undefined;
  hasResult: boolean;
  error: string | null;
}

/** Plan card: nothing is reset on a new request; an error stays while the card is shown. */
export function usePlanCard<T>(load: () => Promise<T>, deps: DependencyList): PlanCardState<T> {
  const [s, setS] = useState<PlanCardState<T>>({ result: undefined, hasResult: false, error: null });
  const latest = useRef(0);
  useEffect(() => {
    const my = ++latest.current;
    startShown(load, my === 1).then(
      (result) => {
        if (my === latest.current) setS((p) => ({ ...p, result, hasResult: true }));
      },
      (err: unknown) => {
        if (my === latest.current) setS((p) => ({ ...p, error: String(err) }));
      },
    );
  }, deps);
  useEffect(
    () => () => {
      latest.current = -1;
    },
    [],
  );
  return s;
}

export function PlanCard<T>({ state, children }: { state: PlanCardState<T>; children: (result: T) => ReactNode }) {
  return (
    <div className="card">
      {state.error !== null ? (
        <div className="error-box">{state.error}</div>
      ) : state.hasResult ? (
        children(state.result as T)
      ) : (
        <LoadingIndicator />
      )}
    </div>
  );
}
