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
    const ro = new ResizeObserver(() => inst.resize());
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
