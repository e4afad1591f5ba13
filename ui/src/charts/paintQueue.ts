// Work that waits until the charts in view have been painted: two frames in a row in which no
// chart in view was given an option. Each waiting callback then runs in a task of its own, in
// the order they were queued, so the page can paint between them.

const waiting: (() => void)[] = [];
let shown = 0;
let queued = false;

const frame = () => new Promise<number>((r) => requestAnimationFrame(r));

/** Called by a chart in view right after it has been given its option. */
export function noteChartShown(): void {
  shown++;
  if (waiting.length > 0) queue();
}

/** Runs `run` once the charts in view have been painted; the returned function cancels it. */
export function afterChartsShown(run: () => void): () => void {
  let cancelled = false;
  waiting.push(() => {
    if (!cancelled) run();
  });
  queue();
  return () => {
    cancelled = true;
  };
}

function queue(): void {
  if (queued) return;
  queued = true;
  const since = shown;
  void frame()
    .then(frame)
    .then(() => {
      queued = false;
      if (shown !== since) return queue();
      for (const entry of waiting.splice(0)) setTimeout(entry, 0);
    });
}
