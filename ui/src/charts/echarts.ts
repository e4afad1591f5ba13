import { BarChart, LineChart, SunburstChart } from 'echarts/charts';
import { GridComponent, LegendComponent, TitleComponent, TooltipComponent } from 'echarts/components';
import { MarkLineComponent, MarkPointComponent } from 'echarts/components';
import * as echarts from 'echarts/core';
import { CanvasRenderer } from 'echarts/renderers';

echarts.use([BarChart, LineChart, SunburstChart, GridComponent, LegendComponent, TitleComponent, TooltipComponent, CanvasRenderer]);
// Marks of the cumulative sales chart (current and analogous date).
echarts.use([MarkLineComponent, MarkPointComponent]);

/**
 * A canvas for the charts whose 2D context is drawn by the page's own process
 * (`willReadFrequently`). WebKitGTK otherwise draws it through OpenGL, which without a graphics
 * card is Mesa's software renderer: a sunburst of thousands of bordered sectors then took half a
 * second and more to paint, and again at each highlight under the pointer; drawn here, a tenth.
 */
export function createChartCanvas(): HTMLCanvasElement {
  const canvas = document.createElement('canvas');
  const getContext = canvas.getContext.bind(canvas) as (type: string, attrs?: object) => RenderingContext | null;
  canvas.getContext = ((type: string, attrs?: object) =>
    getContext(type, type === '2d' ? { ...attrs, willReadFrequently: true } : attrs)) as typeof canvas.getContext;
  return canvas;
}
echarts.setPlatformAPI({ createCanvas: createChartCanvas });

export { echarts };
