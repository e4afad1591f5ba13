// The start-up requests, sent the moment the page's script begins to run: the gate's metadata
// request and, beside it, the first page's report and option lists. The rest of the page's
// modules (the chart library above all) take a good while to evaluate, and the answers are
// computed meanwhile. Imported first by the entry module, and importing little itself.

import { sendAhead } from '../api/cache';
import { reportApi } from '../api/reportApi';
import { watchFirstReport } from '../charts/startupTiming';
import { configFor } from '../filters/configs';
import { buildConds, filterDefaults } from '../filters/logic';
import { totalArgs } from '../pages/common/captions';
import { activeSubTabOf, filterKeyOf, FIRST_SUB_TAB, FIRST_TAB } from './navigation';

/**
 * Sends the first page's requests (its report, then the option lists of its filter bar) with the
 * arguments the application's first render will ask for: its hooks then join them in the request
 * cache instead of sending them after the whole application has rendered, and receive a failure
 * that came before they asked. Requests already running or answered are not sent again.
 */
export function requestFirstPage(): void {
  const config = configFor(filterKeyOf(FIRST_TAB, activeSubTabOf(FIRST_TAB, FIRST_SUB_TAB)), FIRST_TAB);
  const value = filterDefaults(config);
  sendAhead(() => {
    reportWaiting = true;
    const answered = () => {
      reportWaiting = false;
    };
    reportApi.salesAdvTotal(...totalArgs(value)).then(answered, answered);
    for (const def of config) {
      const src = def.options;
      if (src.kind === 'domain') reportApi.filterDomain(src.table, src.column, buildConds(src.where, value));
    }
  });
}

let reportWaiting = false;

/** Whether the first page's report is still being computed. */
export function firstReportWaiting(): boolean {
  return reportWaiting;
}

// The launch measurement counts these answers too.
watchFirstReport();

const bridged = typeof window !== 'undefined' && Boolean(window.__OSTREL_IPC__);
let first: Promise<unknown> | null = bridged ? reportApi.metadata() : null;
// Its outcome is the gate's to show; until the gate takes it, a failure is not unhandled.
first?.catch(() => {});
if (bridged) requestFirstPage();

/** The metadata request sent at start, once; null after the first call or where none was sent. */
export function takeStartMetadata(): Promise<unknown> | null {
  const p = first;
  first = null;
  return p;
}
