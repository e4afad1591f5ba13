import { useEffect, useRef, type CSSProperties } from 'react';
import { afterChartsShown, noteChartShown } from './paintQueue';
import { noteChartOption } from './startupTiming';
import { echarts } from './echarts';

export interface EChartProps {
  option: Record<string, unknown>;
  style?: CSSProperties;
  notMerge?: boolean;
}

type Instance = ReturnType<typeof echarts.init>;

/** Whether any part of the block lies in the window's viewport. */
function inViewport(node: HTMLElement): boolean {
  const r = node.getBoundingClientRect();
  return r.bottom > 0 && r.right > 0 && r.top < window.innerHeight && r.left < window.innerWidth && r.height > 0;
}

/**
 * Binds one ECharts instance to a block of the given height.
 *
 * A chart below the fold when it is first shown is made only after the page around it has been
 * painted (or as soon as it comes into view, whichever is first): a large chart out of sight then
 * no longer holds back the charts and tables the user sees first.
 */
export function EChart({ option, style, notMerge = false }: EChartProps) {
  const el = useRef<HTMLDivElement>(null);
  const chart = useRef<Instance | null>(null);
  const wanted = useRef<{ option: Record<string, unknown>; notMerge: boolean } | null>(null);
  // Charts out of sight, made later, neither count for the first picture nor hold back others.
  const early = useRef(true);

  const shown = () => {
    noteChartShown();
    noteChartOption();
  };

  useEffect(() => {
    const node = el.current;
    if (!node) return;
    let ro: ResizeObserver | null = null;
    let io: IntersectionObserver | null = null;
    let cancelLater: (() => void) | null = null;
    const make = () => {
      if (chart.current) return;
      io?.disconnect();
      cancelLater?.();
      const inst = echarts.init(node);
      chart.current = inst;
      // The observer first reports the size the chart was just made with: laying the chart out
      // again for it would draw everything twice. Only a real change of size needs resize().
      ro = new ResizeObserver(() => {
        if (node.clientWidth !== inst.getWidth() || node.clientHeight !== inst.getHeight()) inst.resize();
      });
      ro.observe(node);
      if (wanted.current) {
        inst.setOption(wanted.current.option, { notMerge: wanted.current.notMerge });
        if (early.current) shown();
      }
    };
    const canWait = typeof IntersectionObserver === 'function' && typeof requestAnimationFrame === 'function';
    if (!canWait || inViewport(node)) {
      make();
    } else {
      early.current = false;
      io = new IntersectionObserver((entries) => {
        if (entries.some((e) => e.isIntersecting)) make();
      });
      io.observe(node);
      cancelLater = afterChartsShown(make);
    }
    return () => {
      io?.disconnect();
      cancelLater?.();
      ro?.disconnect();
      chart.current?.dispose();
      chart.current = null;
    };
  }, []);

  useEffect(() => {
    wanted.current = { option, notMerge };
    if (!chart.current) return;
    chart.current.setOption(option, { notMerge });
    if (early.current) shown();
  }, [option, notMerge]);

  return <div ref={el} style={{ ...style, height: style?.height ?? 300 }} />;
}
