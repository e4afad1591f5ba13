import { BarChart, LineChart, SunburstChart } from 'echarts/charts';
import { GridComponent, LegendComponent, TitleComponent, TooltipComponent } from 'echarts/components';
import { MarkLineComponent, MarkPointComponent } from 'echarts/components';
import * as echarts from 'echarts/core';
import { CanvasRenderer } from 'echarts/renderers';

echarts.use([BarChart, LineChart, SunburstChart, GridComponent, LegendComponent, TitleComponent, TooltipComponent, CanvasRenderer]);
// Marks of the cumulative sales chart (current and analogous date).
echarts.use([MarkLineComponent, MarkPointComponent]);

export { echarts };
