import { afterEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge } from './fakeBridge';

// Frames driven by hand; the module is loaded afresh for each case (it keeps per-page state).
let frames: FrameRequestCallback[] = [];
const runFrames = async (n: number) => {
  for (let i = 0; i < n; i++) {
    const now = frames;
    frames = [];
    now.forEach((f) => f(performance.now()));
    await new Promise((r) => setTimeout(r, 0));
  }
};

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  vi.resetModules();
  delete (window as { __OSTREL_STARTUP_TIMING__?: unknown }).__OSTREL_STARTUP_TIMING__;
  document.body.innerHTML = '';
  frames = [];
});

async function startAndDraw(): Promise<{ lines: string[]; wrapped: boolean }> {
  vi.stubGlobal('requestAnimationFrame', (f: FrameRequestCallback) => frames.push(f));
  const lines: string[] = [];
  vi.spyOn(console, 'info').mockImplementation((...a: unknown[]) => void lines.push(a.map(String).join(' ')));
  const { host, calls } = installFakeBridge();
  const original = host.request;
  const timing = await import('../src/charts/startupTiming');
  timing.watchFirstReport();
  const wrapped = host.request !== original;
  const answered = window.__OSTREL_IPC__!.request(JSON.stringify({ cmd: 'sales_adv_total', args: {} }));
  calls[0].resolve({});
  await answered;
  document.body.innerHTML = '<div class="app-main"><div class="card"></div></div>';
  timing.noteChartOption();
  await runFrames(200); // drawn after a few frames, "settled" after 3 s of them
  return { lines: lines.filter((l) => l.startsWith('[startup]')), wrapped };
}

describe('start-up timing lines', () => {
  it('a normal start writes none and leaves the bridge as it is', async () => {
    const { lines, wrapped } = await startAndDraw();
    expect(lines).toEqual([]);
    expect(wrapped).toBe(false);
  });

  it('written once the launch measurement asks for them', async () => {
    (window as { __OSTREL_STARTUP_TIMING__?: unknown }).__OSTREL_STARTUP_TIMING__ = true;
    let t = 0;
    vi.spyOn(performance, 'now').mockImplementation(() => (t += 20));
    const { lines } = await startAndDraw();
    expect(lines.map((l) => l.split(' ').slice(0, 2).join(' '))).toEqual(['[startup] drawn', '[startup] settled']);
    expect(Object.keys(JSON.parse(lines[0].slice('[startup] drawn '.length)))).toEqual(['lastAnswer', 'drawn']);
  });
});
