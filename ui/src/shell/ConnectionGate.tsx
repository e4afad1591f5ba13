import { useCallback, useEffect, useRef, useState } from 'react';
import { endSendAhead, sendAhead } from '../api/cache';
import { reportApi } from '../api/reportApi';
import { configFor } from '../filters/configs';
import { buildConds, filterDefaults } from '../filters/logic';
import { totalArgs } from '../pages/common/captions';
import { App, FIRST_SUB_TAB, FIRST_TAB } from './App';
import { takeStartMetadata } from './earlyStart';
import { sanitizeError, withTimeout } from './errors';
import { activeSubTabOf, filterKeyOf } from './navigation';
import { Splash } from './Splash';
import { watchFirstReport } from '../charts/startupTiming';
import { warmUpOnce } from '../charts/warmUp';

watchFirstReport();

/**
 * Sends the first page's requests (its report, then the option lists of its filter bar) the
 * moment the gate passes, with the arguments the application's first render will ask for: its
 * hooks then join them in the request cache instead of sending them after the whole application
 * has rendered, and receive a failure that came before they asked.
 */
export function requestFirstPage(): void {
  const config = configFor(filterKeyOf(FIRST_TAB, activeSubTabOf(FIRST_TAB, FIRST_SUB_TAB)), FIRST_TAB);
  const value = filterDefaults(config);
  sendAhead(() => {
    reportApi.salesAdvTotal(...totalArgs(value));
    for (const def of config) {
      const src = def.options;
      if (src.kind === 'domain') reportApi.filterDomain(src.table, src.column, buildConds(src.where, value));
    }
  });
}

export const GATE_TIMEOUT_MS = 10_000;

type GateState = { state: 'checking' } | { state: 'ok' } | { state: 'fail'; error: string };

export function ConnectionGate() {
  const [gate, setGate] = useState<GateState>({ state: 'checking' });
  const started = useRef(false);

  const check = useCallback(() => {
    setGate({ state: 'checking' });
    withTimeout(takeStartMetadata() ?? reportApi.metadata(), GATE_TIMEOUT_MS).then(
      () => {
        requestFirstPage();
        setGate({ state: 'ok' });
      },
      (err: unknown) => {
        console.error('[gate] metadata failed:', err);
        setGate({ state: 'fail', error: sanitizeError(String(err)) });
      },
    );
  }, []);

  useEffect(() => {
    if (started.current) return;
    started.current = true;
    check();
  }, [check]);

  // Runs after the effects of the application's first render, so the first page's requests are
  // already on their way: its charts and tables get ready while the answers are computed.
  useEffect(() => {
    if (gate.state !== 'ok') return;
    // Its hooks have asked for what was sent ahead, failed or not.
    endSendAhead();
    warmUpOnce();
  }, [gate.state]);

  if (gate.state === 'ok') return <App />;
  if (gate.state === 'fail') return <Splash error={gate.error} onRetry={check} />;
  return <Splash />;
}
