// While the first report is being computed the page has nothing to do, and what it draws once
// the answers are in pays for a cold start: the chart library's code runs for the first time
// (interpreted, until the script engine has compiled it), and each font of the tables and key
// figures is looked up in the system for the first time. Drawing a small chart of each kind the
// first pages show, and laying out a sample of the table and figure styles, out of sight, takes
// those costs ahead into the wait. Nothing of it is seen, and it is all removed afterwards.

import { echarts } from './echarts';
import { chartsShown } from './paintQueue';
import { monthlyPaidOption, sunburstOption } from './options';
import type { SalesAdvMonthRow, SunburstPair } from '../api/types';

let started = false;

/**
 * Runs once per page load, a step per task, so answers that arrive meanwhile are not held up, and
 * only while `waiting()` says the first report is still being computed: once its answer is in,
 * drawing it is what pays for the cold start.
 */
export function warmUpOnce(waiting: () => boolean): void {
  // Only in a window that draws (the program's own, or a browser standing in for it).
  const inWindow = typeof requestAnimationFrame === 'function' && '__OSTREL_IPC__' in window;
  if (started || !inWindow) return;
  started = true;
  const host = document.createElement('div');
  host.setAttribute('aria-hidden', 'true');
  // Laid out and painted like the page, but outside the window and behind nothing it covers.
  host.style.cssText = 'position:fixed;left:-10000px;top:0;width:640px;pointer-events:none';
  document.body.appendChild(host);

  const steps: ((done: () => void) => void)[] = [
    (done) => layOutTextSample(host, done),
    (done) => drawChart(host, monthlyPaidOption(sampleMonths(), 2000, 'Брутто'), done),
    (done) => drawChart(host, sunburstOption(samplePairs()), done),
  ];
  // One step after the other, each in a task of its own; a report that is already drawing, or
  // about to, pays for its cold start itself, so the rest would only hold it up.
  const next = () => {
    const step = chartsShown() > 0 || !waiting() ? undefined : steps.shift();
    if (step) step(() => setTimeout(next, 0));
    else host.remove();
  };
  setTimeout(next, 0);
}

// The text styles of the report cards: key figures, captions, table heads and cells, numbers.
function layOutTextSample(host: HTMLElement, done: () => void): void {
  const box = host.appendChild(document.createElement('div'));
  box.innerHTML =
    '<div class="card metric-card"><div class="metric-label">Продажи</div><div class="metric-value">1 234 ₽</div></div>' +
    '<div class="card"><div class="table-caption">Продажи</div><table class="data-table">' +
    '<thead><tr><th>Менеджер</th><th class="num">1 кв.</th></tr></thead>' +
    '<tbody><tr><td>Иванов</td><td class="num">1 234</td></tr>' +
    '<tr style="font-weight:600"><td>Итого</td><td class="num">1 234</td></tr></tbody>' +
    '</table></div>';
  box.getBoundingClientRect();
  box.remove();
  done();
}

function drawChart(host: HTMLElement, option: Record<string, unknown>, done: () => void): void {
  const box = host.appendChild(document.createElement('div'));
  box.style.height = '360px';
  const instance = echarts.init(box);
  instance.setOption(option);
  // Disposed once the chart has been painted (in the frame after the one that draws it).
  requestAnimationFrame(() =>
    requestAnimationFrame(() => {
      instance.dispose();
      box.remove();
      done();
    }),
  );
}

function sampleMonths(): SalesAdvMonthRow[] {
  return Array.from({ length: 12 }, (_, i) => ({ month: i + 1, sold: 1000 * (i + 2), paid: 700 * (i + 1) }));
}

function samplePairs(): SunburstPair[] {
  return Array.from({ length: 60 }, (_, i) => ({ parent: `Группа ${i % 6}`, label: `Сеть ${i}`, value: 100 + ((i * 37) % 90) }));
}
