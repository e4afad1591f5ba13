import { useEffect, useRef, type CSSProperties } from 'react';
import { noteChartOption } from './startupTiming';
import { echarts } from './echarts';

export interface EChartProps {
  option: Record<string, unknown>;
  style?: CSSProperties;
  notMerge?: boolean;
}

type Instance = ReturnType<typeof echarts.init>;

/** Binds one ECharts instance to a block of the given height. */
export function EChart({ option, style, notMerge = false }: EChartProps) {
  const el = useRef<HTMLDivElement>(null);
  const chart = useRef<Instance | null>(null);

  useEffect(() => {
    const node = el.current;
    if (!node) return;
    const inst = echarts.init(node);
    chart.current = inst;
    // The observer first reports the size the chart was just made with: laying the chart out
    // again for it would draw everything twice. Only a real change of size needs resize().
    const ro = new ResizeObserver(() => {
      if (node.clientWidth !== inst.getWidth() || node.clientHeight !== inst.getHeight()) inst.resize();
    });
    ro.observe(node);
    return () => {
      ro.disconnect();
      inst.dispose();
      chart.current = null;
    };
  }, []);

  useEffect(() => {
    if (!chart.current) return;
    chart.current.setOption(option, { notMerge });
    noteChartOption();
  }, [option, notMerge]);

  return <div ref={el} style={{ ...style, height: style?.height ?? 300 }} />;
}
