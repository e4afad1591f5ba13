import { platformApi } from 'zrender/lib/core/platform.js';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { createChartCanvas } from '../src/charts/echarts';

afterEach(() => {
  vi.restoreAllMocks();
});

describe('chart canvases', () => {
  it('are the ones the charts draw on, with a 2D context the page draws itself', () => {
    expect(platformApi.createCanvas).toBe(createChartCanvas);
    const getContext = vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockReturnValue(null);
    const canvas = createChartCanvas();
    canvas.getContext('2d', { alpha: false });
    canvas.getContext('webgl');
    expect(getContext.mock.calls).toEqual([
      ['2d', { alpha: false, willReadFrequently: true }],
      ['webgl', undefined],
    ]);
  });
});
