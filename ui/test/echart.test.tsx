import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { afterEach, describe, expect, it, vi } from 'vitest';

// The chart container over a recording double of ECharts and of the size observer.
const inst = vi.hoisted(() => ({
  width: 0,
  height: 0,
  setOption: vi.fn(),
  resize: vi.fn(),
  dispose: vi.fn(),
}));
const init = vi.hoisted(() => vi.fn());
vi.mock('../src/charts/echarts', () => ({
  echarts: {
    init: init.mockImplementation(() => ({
      setOption: inst.setOption,
      resize: inst.resize,
      dispose: inst.dispose,
      getWidth: () => inst.width,
      getHeight: () => inst.height,
    })),
  },
}));

import { EChart } from '../src/charts/EChart';

const observers: { cb: () => void; disconnected: boolean }[] = [];
class FakeResizeObserver {
  entry: { cb: () => void; disconnected: boolean };
  constructor(cb: () => void) {
    this.entry = { cb, disconnected: false };
    observers.push(this.entry);
  }
  observe() {}
  disconnect() {
    this.entry.disconnected = true;
  }
}

afterEach(() => {
  vi.unstubAllGlobals();
  vi.clearAllMocks();
  observers.length = 0;
});

describe('EChart', () => {
  it('lays the chart out once, again only for a new option or a new size, and lets it go', async () => {
    vi.stubGlobal('ResizeObserver', FakeResizeObserver);
    const el = document.createElement('div');
    const root = createRoot(el);
    const first = { title: { text: 'a' } };
    await act(async () => root.render(<EChart option={first} style={{ height: 380 }} notMerge />));
    const block = el.firstElementChild as HTMLDivElement;
    expect(block.style.height).toBe('380px');
    expect(init).toHaveBeenCalledTimes(1);
    expect(init).toHaveBeenCalledWith(block);
    expect(inst.setOption.mock.calls).toEqual([[first, { notMerge: true }]]);

    // The observer's first report carries the size the chart was made with.
    let size = { w: 640, h: 380 };
    Object.defineProperty(block, 'clientWidth', { get: () => size.w });
    Object.defineProperty(block, 'clientHeight', { get: () => size.h });
    inst.width = 640;
    inst.height = 380;
    observers[0].cb();
    expect(inst.resize).not.toHaveBeenCalled();
    size = { w: 600, h: 380 };
    observers[0].cb();
    expect(inst.resize).toHaveBeenCalledTimes(1);

    // The same option object draws nothing again; a different one replaces the old.
    await act(async () => root.render(<EChart option={first} style={{ height: 380 }} notMerge />));
    expect(inst.setOption).toHaveBeenCalledTimes(1);
    const second = { title: { text: 'b' } };
    await act(async () => root.render(<EChart option={second} style={{ height: 380 }} notMerge />));
    expect(inst.setOption.mock.calls[1]).toEqual([second, { notMerge: true }]);
    expect(init).toHaveBeenCalledTimes(1);

    await act(async () => root.unmount());
    expect(inst.dispose).toHaveBeenCalledTimes(1);
    expect(observers[0].disconnected).toBe(true);
  });

  it('gives the block 300 px without a height', async () => {
    vi.stubGlobal('ResizeObserver', FakeResizeObserver);
    const el = document.createElement('div');
    const root = createRoot(el);
    await act(async () => root.render(<EChart option={{}} />));
    expect((el.firstElementChild as HTMLDivElement).style.height).toBe('300px');
    expect(inst.setOption).toHaveBeenCalledWith({}, { notMerge: false });
    await act(async () => root.unmount());
  });

  describe('below the fold', () => {
    // Frames and the viewport observer driven by hand.
    let frames: FrameRequestCallback[] = [];
    let seen: ((entries: { isIntersecting: boolean }[]) => void)[] = [];
    const paint = async () => {
      for (let i = 0; i < 4; i++) {
        const now = frames;
        frames = [];
        await act(async () => now.forEach((f) => f(0)));
      }
      await act(async () => new Promise((r) => setTimeout(r, 0)));
    };
    const mount = async (top: number, option: Record<string, unknown>) => {
      frames = [];
      seen = [];
      vi.stubGlobal('ResizeObserver', FakeResizeObserver);
      vi.stubGlobal('requestAnimationFrame', (f: FrameRequestCallback) => frames.push(f));
      vi.stubGlobal(
        'IntersectionObserver',
        class {
          constructor(cb: (entries: { isIntersecting: boolean }[]) => void) {
            seen.push(cb);
          }
          observe() {}
          disconnect() {}
        },
      );
      const spy = vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockReturnValue({ top, bottom: top + 380, left: 0, right: 600, height: 380 } as DOMRect);
      const el = document.createElement('div');
      const root = createRoot(el);
      await act(async () => root.render(<EChart option={option} style={{ height: 380 }} notMerge />));
      spy.mockRestore();
      return root;
    };

    it('is made at once when in view, after the page is painted when out of sight, with its latest option', async () => {
      let root = await mount(100, { a: 1 });
      expect(init).toHaveBeenCalledTimes(1);
      await act(async () => root.unmount());

      vi.clearAllMocks();
      root = await mount(5000, { a: 1 });
      expect(init).not.toHaveBeenCalled();
      const latest = { a: 2 };
      await act(async () => root.render(<EChart option={latest} style={{ height: 380 }} notMerge />));
      await paint();
      expect(init).toHaveBeenCalledTimes(1);
      expect(inst.setOption.mock.calls).toEqual([[latest, { notMerge: true }]]);
      await act(async () => root.unmount());
      expect(inst.dispose).toHaveBeenCalledTimes(1);
    });

    it('is made when it comes into view first, and never once gone', async () => {
      let root = await mount(5000, { a: 1 });
      await act(async () => seen[0]([{ isIntersecting: true }]));
      expect(init).toHaveBeenCalledTimes(1);
      await paint();
      expect(init).toHaveBeenCalledTimes(1);
      await act(async () => root.unmount());

      vi.clearAllMocks();
      root = await mount(5000, { a: 1 });
      await act(async () => root.unmount());
      await paint();
      expect(init).not.toHaveBeenCalled();
    });
  });
});
