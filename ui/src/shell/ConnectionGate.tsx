import { useCallback, useEffect, useRef, useState } from 'react';
import { endSendAhead } from '../api/cache';
import { reportApi } from '../api/reportApi';
import { App } from './App';
import { firstReportWaiting, requestFirstPage, takeStartMetadata } from './earlyStart';
import { sanitizeError, withTimeout } from './errors';
import { Splash } from './Splash';
import { warmUpOnce } from '../charts/warmUp';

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
        // What was sent for the first page is not kept for a later pass: that one asks again.
        endSendAhead();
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
    warmUpOnce(firstReportWaiting);
  }, [gate.state]);

  if (gate.state === 'ok') return <App />;
  if (gate.state === 'fail') return <Splash error={gate.error} onRetry={check} />;
  return <Splash />;
}
