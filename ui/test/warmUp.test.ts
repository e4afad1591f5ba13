import { describe, expect, it, vi } from 'vitest';
import { installFakeBridge } from './fakeBridge';

// A recording double of the chart library: the warm-up's hidden charts are counted, not drawn.
const init = vi.hoisted(() => vi.fn(() => ({ setOption: () => {}, dispose: () => {} })));
vi.mock('../src/charts/echarts', () => ({ echarts: { init } }));

describe('warm-up of the charts at start', () => {
  it.each([
    ['still being computed', true, 2],
    ['already answered', false, 0],
  ])('draws its hidden charts only while the first report is %s', async (_name, waiting, charts) => {
    installFakeBridge();
    vi.resetModules();
    init.mockClear();
    const { warmUpOnce } = await import('../src/charts/warmUp');
    warmUpOnce(() => waiting);
    const hidden = () => document.body.querySelector('[aria-hidden="true"]');
    expect(hidden()).not.toBeNull();
    // Steps follow each other over tasks and frames; done once the hidden host is gone.
    for (let i = 0; i < 10_000 && hidden(); i++) await new Promise((r) => setTimeout(r, 0));
    expect(hidden()).toBeNull();
    expect(init).toHaveBeenCalledTimes(charts);
  });
});
