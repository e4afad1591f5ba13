// Asks the native side for one large report several times and says how long each answer took to
// arrive as a page value. The harness measures the main loop meanwhile (bench_begin/bench_end).
const ipc = window.__OSTREL_IPC__;
async function call(cmd, args) {
  const reply = await ipc.request(JSON.stringify({ cmd, args: args || {} }));
  return typeof reply === 'string' ? JSON.parse(reply) : reply;
}
// The baseline of the goal: JSON.parse of the same answer text in this engine. The harness sends
// the text as a JSON string, whichever way large answers reach the page.
async function parseMs() {
  const env = await call('bench_text');
  if (!env.ok) throw new Error(String(env.error));
  const t0 = performance.now();
  JSON.parse(env.value);
  return performance.now() - t0;
}
(async () => {
  const plan = (await call('bench_plan')).value;
  const runs = [];
  for (let i = 0; i < plan.runs; i++) {
    await call('bench_begin');
    const t0 = performance.now();
    const env = await call(plan.cmd, plan.args);
    const t1 = performance.now();
    await new Promise((r) => setTimeout(r, 50));  // let the loop settle before the probe stops
    const stalls = (await call('bench_end')).value;
    const v = env.ok ? env.value : null;
    runs.push({ ok: env.ok, error: env.ok ? null : env.error, page_ms: t1 - t0, parse_ms: await parseMs(),
                rows: v ? (v.agency_rows || []).length + (v.client_rows || []).length : 0, ...stalls });
  }
  await call('bench_done', { runs });
})().catch((e) => call('bench_done', { failed: String(e) }));
