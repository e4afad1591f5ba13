import { afterEach, describe, expect, it, vi } from 'vitest';
import { afterChartsShown, noteChartShown } from '../src/charts/paintQueue';

// Frames driven by hand.
let frames: FrameRequestCallback[] = [];
const frame = () => {
  const now = frames;
  frames = [];
  now.forEach((f) => f(0));
};

afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

describe('afterChartsShown', () => {
  it('waits for the frame after the one that paints the last chart in view; in-frame work first, the rest in tasks', () => {
    vi.useFakeTimers();
    vi.stubGlobal('requestAnimationFrame', (f: FrameRequestCallback) => frames.push(f));
    const order: string[] = [];
    noteChartShown();
    afterChartsShown(() => order.push('later 1'));
    afterChartsShown(() => order.push('in frame'), true);
    const cancel = afterChartsShown(() => order.push('cancelled'));
    afterChartsShown(() => order.push('later 2'));
    cancel();

    frame(); // paints what was shown
    noteChartShown(); // another chart in view: the next frame paints it
    frame();
    expect(order).toEqual([]);
    frame();
    expect(order).toEqual(['in frame']);
    vi.runAllTimers();
    expect(order).toEqual(['in frame', 'later 1', 'later 2']);
    expect(frames).toEqual([]);
  });
});
