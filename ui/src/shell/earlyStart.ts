// The start-up gate's metadata request, sent the moment the page's script begins to run: the
// rest of the page's modules (the chart library above all) take a good while to evaluate, and the
// answer is computed meanwhile. Imported first by the entry module, and importing little itself.

import { reportApi } from '../api/reportApi';

let first: Promise<unknown> | null =
  typeof window !== 'undefined' && window.__OSTREL_IPC__ ? reportApi.metadata() : null;
// Its outcome is the gate's to show; until the gate takes it, a failure is not unhandled.
first?.catch(() => {});

/** The metadata request sent at start, once; null after the first call or where none was sent. */
export function takeStartMetadata(): Promise<unknown> | null {
  const p = first;
  first = null;
  return p;
}
