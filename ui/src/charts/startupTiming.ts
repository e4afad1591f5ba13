// Start-up timing of the first report, written once to the console as two lines
// "[startup] drawn {...}" and "[startup] settled {...}" (milliseconds since the page began
// loading), only when the launch measurement (bench/first_report.mjs) asks for it: it starts the
// program with OSTREL_STARTUP_TIMING=1, for which the window shell defines
// window.__OSTREL_STARTUP_TIMING__, and with the console passed to standard output.
// - lastAnswer: the last answer of a data command (not a plug-in call) that reached the page
//   before the report was drawn;
// - drawn: the first frame after every section had its answer and every chart in view its
//   option (charts below the fold are made after that frame);
// - settled: the end of the last frame gap over 50 ms in the 3 s after `drawn` (chart
//   animations included), or `drawn` when there was none.

import { afterChartsShown } from './paintQueue';

type Host = { request(msg: string): Promise<unknown> };

let lastAnswer = 0;
let checkQueued = false;
let done = false;
let restore: (() => void) | null = null;

const now = () => performance.now();
const frame = () => new Promise<number>((r) => requestAnimationFrame(r));

/** True when the launch measurement asked for the timing lines. */
export function startupTimingRequested(): boolean {
  return (window as unknown as { __OSTREL_STARTUP_TIMING__?: unknown }).__OSTREL_STARTUP_TIMING__ === true;
}

/**
 * Starts watching the bridge's answers when the timing was asked for; does nothing otherwise,
 * nor where frames are not drawn.
 */
export function watchFirstReport(): void {
  const host = (window as unknown as { __OSTREL_IPC__?: Host }).__OSTREL_IPC__;
  if (!startupTimingRequested() || !host || typeof requestAnimationFrame !== 'function' || restore) return;
  const request = host.request;
  // Plug-in calls (version, events, the update check) are not answers of the page's reports.
  host.request = (msg: string) => {
    const sent = request.call(host, msg);
    if (msg.startsWith('{"cmd":"plugin:')) return sent;
    const noted = () => {
      lastAnswer = now();
    };
    sent.then(noted, noted);
    return sent;
  };
  restore = () => {
    host.request = request;
  };
}

/** Called by a chart in view right after it has been given its option. */
export function noteChartOption(): void {
  if (!restore || done || checkQueued) return;
  checkQueued = true;
  // Once no chart in view was given an option for two frames in a row.
  afterChartsShown(() => {
    checkQueued = false;
    check();
  }, true);
}

function check(): void {
  const main = document.querySelector('.app-main');
  if (done || !main || main.querySelector('.data-loading')) return;
  done = true;
  const drawn = now();
  const answer = lastAnswer;
  restore?.();
  const r = (x: number) => Math.round(x);
  console.info(`[startup] drawn ${JSON.stringify({ lastAnswer: r(answer), drawn: r(drawn) })}`);
  void settle(drawn).then((settled) => console.info(`[startup] settled ${JSON.stringify({ settled: r(settled) })}`));
}

async function settle(drawn: number): Promise<number> {
  let prev = drawn;
  let settled = drawn;
  while (prev - drawn < 3000) {
    const t = await frame();
    if (t - prev > 50) settled = t;
    prev = t;
  }
  return settled;
}
