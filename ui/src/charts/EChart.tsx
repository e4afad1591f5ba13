import { useEffect, useLayoutEffect, useRef, type CSSProperties } from 'react';
import { noteChartShown } from './paintQueue';
import { noteChartOption } from './startupTiming';
import { echarts } from './echarts';

export interface EChartProps {
  option: Record<string, unknown>;
  style?: CSSProperties;
  notMerge?: boolean;
}

type Instance = ReturnType<typeof echarts.init>;
type Option = Record<string, unknown>;

/** An instance with the element it is bound to and the option it last drew. */
interface Bound {
  inst: Instance;
  host: HTMLDivElement;
  option: Option | null;
  notMerge: boolean;
  /** The user changed what the option alone would show (a legend entry, a drill-down). */
  changed: boolean;
}

// What the user can change on the page's charts beyond a highlight and the tooltip: a legend
// entry switched off or on, a sunburst drilled into or out of (the components loaded have no
// zoom, brush or selection).
const VIEW_CHANGES = ['legendselectchanged', 'sunburstroottonode'];

function bound(host: HTMLDivElement): Bound {
  const b: Bound = { inst: echarts.init(host), host, option: null, notMerge: false, changed: false };
  for (const name of VIEW_CHANGES) b.inst.on(name, () => (b.changed = true));
  return b;
}

// Charts whose component went away, by the option they drew (with notMerge, so that option alone
// makes the picture), oldest first. A section shown again with the same answer gets the same
// option objects (see Charts.tsx) and takes its charts back as they were: laying out a large
// chart again would cost as much as the first time.
export const KEPT_CHARTS = 8;
const kept = new Map<Option, Bound>();

function keep(b: Bound): void {
  b.host.remove();
  // Shown again, a chart must look as a new one would: one the user changed is made anew.
  if (!b.notMerge || !b.option || b.changed || kept.has(b.option)) {
    b.inst.dispose();
    return;
  }
  // Shown again, it starts as a new chart would: no tooltip, nothing highlighted.
  b.inst.dispatchAction({ type: 'hideTip' });
  b.inst.dispatchAction({ type: 'downplay' });
  kept.set(b.option, b);
  for (const [option, old] of kept) {
    if (kept.size <= KEPT_CHARTS) break;
    kept.delete(option);
    old.inst.dispose();
  }
}

// Laying a chart out takes from tens to hundreds of milliseconds (a sunburst of a few hundred
// sectors already a hundred or more in WebKitGTK): charts are drawn one per task, each after a
// frame, so that a page of several charts shows its tables at once and never holds the window
// for the sum. A job returns whether it drew; one that did not (a kept chart taken back) lets
// the next run in the same task. A chart in view that is given a new option is drawn at once
// instead: what stands beside it changes in the same commit.
const jobs: { run: () => boolean; cancelled: boolean }[] = [];
let pumping = false;

function drawSoon(run: () => boolean): () => void {
  const job = { run, cancelled: false };
  jobs.push(job);
  pumpLater();
  return () => {
    job.cancelled = true;
  };
}

function pumpLater(): void {
  if (pumping || jobs.length === 0) return;
  pumping = true;
  if (typeof requestAnimationFrame === 'function') requestAnimationFrame(() => setTimeout(pump, 0));
  else setTimeout(pump, 0);
}

function pump(): void {
  for (let job = jobs.shift(); job; job = jobs.shift()) {
    if (!job.cancelled && job.run()) break;
  }
  pumping = false;
  pumpLater();
}

/** Whether any part of the block lies in the window's viewport. */
function inViewport(node: HTMLElement): boolean {
  const r = node.getBoundingClientRect();
  return r.bottom > 0 && r.right > 0 && r.top < window.innerHeight && r.left < window.innerWidth && r.height > 0;
}

/**
 * Binds one ECharts instance to a block of the given height.
 *
 * A chart out of sight when it is first shown is made only once it comes into view: a large
 * chart below the fold (a sunburst of thousands of sectors is laid out in one piece, for
 * hundreds of milliseconds) then costs nothing to a change the user makes at the top of the
 * page. A chart kept from an earlier component with the same option is taken back at once.
 */
export function EChart({ option, style, notMerge = false }: EChartProps) {
  const el = useRef<HTMLDivElement>(null);
  const wanted = useRef({ option, notMerge });
  // Set while the component is shown: brings the chart up to date with the option wanted.
  const update = useRef<(() => void) | null>(null);

  // Before the effect that makes the chart, so that it knows the option to draw; in the task of
  // the commit, so that a chart in view shows its new option in the very frame that shows what
  // goes with it (the caption above a chart kept while its new answer was awaited).
  useLayoutEffect(() => {
    wanted.current = { option, notMerge };
    update.current?.();
  }, [option, notMerge]);

  useEffect(() => {
    const node = el.current;
    if (!node) return;
    let chart: Bound | null = null;
    let ro: ResizeObserver | null = null;
    let io: IntersectionObserver | null = null;
    let pending: (() => void) | null = null;
    // Charts out of sight at first, made later, do not count for the first picture.
    let early = true;

    const bind = (b: Bound) => {
      chart = b;
      node.appendChild(b.host);
      // The observer first reports the size the chart was just made with: laying the chart out
      // again for it would draw everything twice. Only a real change of size needs resize().
      const fit = () => {
        if (b.host.clientWidth !== b.inst.getWidth() || b.host.clientHeight !== b.inst.getHeight()) b.inst.resize();
      };
      ro = new ResizeObserver(fit);
      ro.observe(node);
      return fit;
    };
    const takeKept = () => {
      const w = wanted.current;
      const b = w.notMerge ? kept.get(w.option) : undefined;
      if (!b) return false;
      kept.delete(w.option);
      bind(b)();
      if (early) shown();
      return true;
    };
    // Makes the chart or gives it the option wanted; true when that drew.
    const draw = () => {
      pending = null;
      const w = wanted.current;
      if (!chart) {
        if (takeKept()) return false;
        const host = document.createElement('div');
        host.style.cssText = 'width:100%;height:100%';
        // In place first: the chart takes its size from the element.
        node.appendChild(host);
        bind(bound(host));
      }
      const b = chart!;
      if (b.option === w.option && b.notMerge === w.notMerge) return false;
      b.inst.setOption(w.option, { notMerge: w.notMerge });
      b.option = w.option;
      b.notMerge = w.notMerge;
      // A whole new option builds the legend and the sunburst afresh.
      if (w.notMerge) b.changed = false;
      if (early) shown();
      return true;
    };
    const later = () => {
      pending ??= drawSoon(draw);
    };
    const canWait = typeof IntersectionObserver === 'function';
    const inView = () => !canWait || inViewport(node);
    update.current = () => {
      if (!chart) return;
      if (!inView()) return later();
      pending?.();
      draw();
    };

    early = inView();
    if (!takeKept()) {
      if (early) later();
      else {
        io = new IntersectionObserver((entries) => {
          if (!entries.some((e) => e.isIntersecting)) return;
          io?.disconnect();
          if (!takeKept()) later();
        });
        io.observe(node);
      }
    }
    return () => {
      update.current = null;
      io?.disconnect();
      pending?.();
      ro?.disconnect();
      if (chart) keep(chart);
    };
  }, []);

  return <div ref={el} style={{ ...style, height: style?.height ?? 300 }} />;
}

function shown(): void {
  noteChartShown();
  noteChartOption();
}
