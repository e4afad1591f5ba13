import { act, type ReactElement } from 'react';
import { createRoot } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

// The chart container over a recording double of ECharts, of the size and viewport observers
// and of the frames.
const inst = vi.hoisted(() => ({
  width: 0,
  height: 0,
  setOption: vi.fn(),
  resize: vi.fn(),
  dispose: vi.fn(),
  dispatchAction: vi.fn(),
  // The parent of each element a chart was made on, when it was made.
  placedIn: [] as (Element | null)[],
  // The event handlers of each chart made, by event name.
  handlers: [] as Map<string, () => void>[],
}));
const init = vi.hoisted(() => vi.fn());
vi.mock('../src/charts/echarts', () => ({
  echarts: {
    init: init.mockImplementation((dom: HTMLElement) => {
      inst.placedIn.push(dom.parentElement);
      const handlers = new Map<string, () => void>();
      inst.handlers.push(handlers);
      return {
        on: (name: string, fn: () => void) => handlers.set(name, fn),
        setOption: inst.setOption,
        resize: inst.resize,
        dispose: inst.dispose,
        dispatchAction: inst.dispatchAction,
        getWidth: () => inst.width,
        getHeight: () => inst.height,
      };
    }),
  },
}));

import { SunburstChart } from '../src/charts/Charts';
import { EChart, KEPT_CHARTS } from '../src/charts/EChart';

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

let frames: FrameRequestCallback[] = [];
/** One frame, then the tasks it queued. */
const frame = async () => {
  const now = frames;
  frames = [];
  await act(async () => now.forEach((f) => f(0)));
  await act(async () => new Promise((r) => setTimeout(r, 0)));
};
/** Frames until nothing waits for one. */
const settle = async () => {
  for (let i = 0; i < 20 && frames.length > 0; i++) await frame();
};
const show = async (ui: ReactElement) => {
  const el = document.createElement('div');
  const root = createRoot(el);
  await act(async () => root.render(ui));
  return { root, el, host: () => el.firstElementChild?.firstElementChild ?? null };
};

beforeEach(() => {
  frames = [];
  vi.stubGlobal('ResizeObserver', FakeResizeObserver);
  vi.stubGlobal('requestAnimationFrame', (f: FrameRequestCallback) => frames.push(f));
});

afterEach(() => {
  vi.unstubAllGlobals();
  vi.clearAllMocks();
  observers.length = 0;
  inst.placedIn = [];
  inst.handlers = [];
});

describe('EChart', () => {
  it('lays the chart out once, again only for a new option or a new size, and lets it go', async () => {
    const first = { title: { text: 'a' } };
    const { root, el, host } = await show(<EChart option={first} style={{ height: 380 }} notMerge />);
    const block = el.firstElementChild as HTMLDivElement;
    expect(block.style.height).toBe('380px');
    await settle();
    expect(init).toHaveBeenCalledTimes(1);
    const bound = host() as HTMLDivElement;
    expect(init).toHaveBeenCalledWith(bound);
    expect(inst.placedIn).toEqual([block]);
    expect(inst.setOption.mock.calls).toEqual([[first, { notMerge: true }]]);

    // The observer's first report carries the size the chart was made with.
    let size = { w: 640, h: 380 };
    Object.defineProperty(bound, 'clientWidth', { get: () => size.w });
    Object.defineProperty(bound, 'clientHeight', { get: () => size.h });
    inst.width = 640;
    inst.height = 380;
    observers[0].cb();
    expect(inst.resize).not.toHaveBeenCalled();
    size = { w: 600, h: 380 };
    observers[0].cb();
    expect(inst.resize).toHaveBeenCalledTimes(1);

    // The same option object draws nothing again; a different one replaces the old, in the
    // task of the commit that brings it (no frame shows it beside the old picture).
    await act(async () => root.render(<EChart option={first} style={{ height: 380 }} notMerge />));
    await settle();
    expect(inst.setOption).toHaveBeenCalledTimes(1);
    const second = { title: { text: 'b' } };
    await act(async () => root.render(<EChart option={second} style={{ height: 380 }} notMerge />));
    expect(inst.setOption.mock.calls[1]).toEqual([second, { notMerge: true }]);
    await settle();
    expect(inst.setOption).toHaveBeenCalledTimes(2);
    expect(init).toHaveBeenCalledTimes(1);

    // Drawn from its option alone (notMerge), it is kept, without tooltip or highlight.
    await act(async () => root.unmount());
    expect(observers[0].disconnected).toBe(true);
    expect(bound.isConnected).toBe(false);
    expect(inst.dispose).not.toHaveBeenCalled();
    expect(inst.dispatchAction.mock.calls).toEqual([[{ type: 'hideTip' }], [{ type: 'downplay' }]]);
  });

  it('draws one chart per task, each after a frame, the latest option, none once gone', async () => {
    const a = await show(<EChart option={{ a: 1 }} notMerge />);
    const b = await show(<EChart option={{ b: 1 }} notMerge />);
    const gone = await show(<EChart option={{ c: 1 }} notMerge />);
    const latest = { b: 2 };
    await act(async () => b.root.render(<EChart option={latest} notMerge />));
    await act(async () => gone.root.unmount());
    expect(init).not.toHaveBeenCalled();
    await frame();
    expect(inst.setOption.mock.calls).toEqual([[{ a: 1 }, { notMerge: true }]]);
    await frame();
    expect(inst.setOption.mock.calls[1]).toEqual([latest, { notMerge: true }]);
    await settle();
    expect(init).toHaveBeenCalledTimes(2);
    // A new option of a drawn chart in view is drawn at once, and not again in its turn.
    await act(async () => a.root.render(<EChart option={{ a: 2 }} notMerge />));
    expect(inst.setOption).toHaveBeenCalledTimes(3);
    await settle();
    expect(inst.setOption).toHaveBeenCalledTimes(3);
  });

  it.each([['legendselectchanged'], ['sunburstroottonode']])('a chart the user changed (%s) is not kept; a new option makes it keepable again', async (event) => {
    const option = { title: { text: 'a' } };
    const touched = await show(<EChart option={option} notMerge />);
    await settle();
    inst.handlers[0].get(event)!();
    await act(async () => touched.root.unmount());
    expect(inst.dispose).toHaveBeenCalledTimes(1);
    const again = await show(<EChart option={option} notMerge />);
    await settle();
    expect(init).toHaveBeenCalledTimes(2);

    inst.handlers[1].get(event)!();
    const next = { title: { text: 'b' } };
    await act(async () => again.root.render(<EChart option={next} notMerge />));
    await act(async () => again.root.unmount());
    expect(inst.dispose).toHaveBeenCalledTimes(1);
    const back = await show(<EChart option={next} notMerge />);
    expect(back.host()).not.toBeNull();
    expect(init).toHaveBeenCalledTimes(2);
  });

  it('takes a kept chart back as drawn for the very same option object; keeps the newest few', async () => {
    const options = Array.from({ length: KEPT_CHARTS + 1 }, (_, i) => ({ title: { text: `c${i}` } }));
    const hosts: (Element | null)[] = [];
    for (const option of options) {
      const shown = await show(<EChart option={option} style={{ height: 380 }} notMerge />);
      await settle();
      hosts.push(shown.host());
      await act(async () => shown.root.unmount());
    }
    vi.clearAllMocks();
    // The newest: no new instance, no new layout, its own element back in the block at once.
    const newest = await show(<EChart option={options[KEPT_CHARTS]} style={{ height: 380 }} notMerge />);
    expect(newest.host()).toBe(hosts[KEPT_CHARTS]);
    // An equal option that is another object, and the oldest (given up), are drawn anew.
    await show(<EChart option={{ title: { text: `c${KEPT_CHARTS}` } }} style={{ height: 380 }} notMerge />);
    await show(<EChart option={options[0]} style={{ height: 380 }} notMerge />);
    await settle();
    expect(init).toHaveBeenCalledTimes(2);
    expect(inst.setOption).toHaveBeenCalledTimes(2);
    // Shown twice at once, one option has one kept chart: the second is let go.
    await act(async () => newest.root.unmount());
    const again = await show(<EChart option={options[KEPT_CHARTS]} style={{ height: 380 }} notMerge />);
    const twin = await show(<EChart option={options[KEPT_CHARTS]} style={{ height: 380 }} notMerge />);
    await settle();
    expect(init).toHaveBeenCalledTimes(3);
    await act(async () => again.root.unmount());
    await act(async () => twin.root.unmount());
    expect(inst.dispose).toHaveBeenCalledTimes(1);
  });

  it('a sunburst shown again with the same answer is not laid out again', async () => {
    const pairs = [{ parent: 'P', label: 'a', value: 1 }];
    for (let i = 0; i < 2; i++) {
      const { root } = await show(<SunburstChart pairs={pairs} />);
      await settle();
      await act(async () => root.unmount());
    }
    expect(init).toHaveBeenCalledTimes(1);
    expect(inst.setOption).toHaveBeenCalledTimes(1);
  });

  it('gives the block 300 px without a height; not drawn from its option alone, it is let go', async () => {
    const { root, el } = await show(<EChart option={{}} />);
    expect((el.firstElementChild as HTMLDivElement).style.height).toBe('300px');
    await settle();
    expect(inst.setOption).toHaveBeenCalledWith({}, { notMerge: false });
    await act(async () => root.unmount());
    expect(inst.dispose).toHaveBeenCalledTimes(1);
  });

  describe('below the fold', () => {
    // The viewport observer driven by hand.
    let seen: { cb: (entries: { isIntersecting: boolean }[]) => void; disconnected: boolean }[] = [];
    const mount = async (top: number, option: Record<string, unknown>) => {
      seen = [];
      vi.stubGlobal(
        'IntersectionObserver',
        class {
          entry: (typeof seen)[number];
          constructor(cb: (entries: { isIntersecting: boolean }[]) => void) {
            this.entry = { cb, disconnected: false };
            seen.push(this.entry);
          }
          observe() {}
          disconnect() {
            this.entry.disconnected = true;
          }
        },
      );
      const spy = vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockReturnValue({ top, bottom: top + 380, left: 0, right: 600, height: 380 } as DOMRect);
      const shown = await show(<EChart option={option} style={{ height: 380 }} notMerge />);
      spy.mockRestore();
      return shown;
    };

    it('is made when in view; out of sight, only once it comes into view, with its latest option', async () => {
      let { root } = await mount(100, { a: 1 });
      await settle();
      expect(init).toHaveBeenCalledTimes(1);
      await act(async () => root.unmount());

      vi.clearAllMocks();
      ({ root } = await mount(5000, { a: 1 }));
      const latest = { a: 2 };
      await act(async () => root.render(<EChart option={latest} style={{ height: 380 }} notMerge />));
      await act(async () => seen[0].cb([{ isIntersecting: false }]));
      await settle();
      expect(init).not.toHaveBeenCalled();
      await act(async () => seen[0].cb([{ isIntersecting: true }]));
      await settle();
      expect(init).toHaveBeenCalledTimes(1);
      expect(inst.setOption.mock.calls).toEqual([[latest, { notMerge: true }]]);
      expect(seen[0].disconnected).toBe(true);
      // Out of sight (no box here), a new option waits for its turn.
      const third = { a: 3 };
      await act(async () => root.render(<EChart option={third} style={{ height: 380 }} notMerge />));
      expect(inst.setOption).toHaveBeenCalledTimes(1);
      await settle();
      expect(inst.setOption.mock.calls[1]).toEqual([third, { notMerge: true }]);
      await act(async () => root.unmount());

      // Kept, it comes back at once, out of sight too.
      const again = await mount(5000, third);
      expect(again.host()).not.toBeNull();
      expect(init).toHaveBeenCalledTimes(1);
      expect(inst.setOption).toHaveBeenCalledTimes(2);
      await act(async () => again.root.unmount());
    });

    it('stops watching the viewport once gone', async () => {
      const { root } = await mount(5000, { a: 1 });
      await act(async () => root.unmount());
      expect(seen[0].disconnected).toBe(true);
    });
  });
});
