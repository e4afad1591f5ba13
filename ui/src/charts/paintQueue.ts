// Work that waits until the charts in view have been painted: two frames in a row in which no
// chart in view was given an option. Callbacks queued with `inFrame` then run at once, inside
// that frame; the others each in a task of their own, in the order they were queued, so the
// page can paint between them.

const waiting: { run: () => void; inFrame: boolean }[] = [];
let shown = 0;
let queued = false;

/** Called by a chart in view right after it has been given its option. */
export function noteChartShown(): void {
  shown++;
  if (waiting.length > 0) queue();
}

/** How many times a chart in view has been given an option since the page was loaded. */
export function chartsShown(): number {
  return shown;
}

/** Runs `run` once the charts in view have been painted; the returned function cancels it. */
export function afterChartsShown(run: () => void, inFrame = false): () => void {
  let cancelled = false;
  waiting.push({
    run: () => {
      if (!cancelled) run();
    },
    inFrame,
  });
  queue();
  return () => {
    cancelled = true;
  };
}

// Frame by frame: the frame after a chart was given its option paints it, and the start of the
// frame after that one means it has been painted.
function queue(): void {
  if (queued) return;
  queued = true;
  let seen = shown;
  let quiet = 0;
  const tick = () => {
    if (shown !== seen) {
      seen = shown;
      quiet = 1;
    } else quiet++;
    if (quiet < 2) return void requestAnimationFrame(tick);
    queued = false;
    const due = waiting.splice(0);
    for (const e of due) if (e.inFrame) e.run();
    for (const e of due) if (!e.inFrame) setTimeout(e.run, 0);
  };
  requestAnimationFrame(tick);
}
