#!/usr/bin/env node
// Launch measurement: starts the real program under Xvfb on a local DuckDB database, beside a
// bare WebKitGTK window loading a small local page (build/bench/bare_window), run after run, and
// says when each one's picture was on screen. Not a test: the figures depend on the machine.
//
//   node bench/first_report.mjs [--db /work/data/demo_1m.duckdb] [--runs 5]
//        [--bin build/ostrel_desktop/ostrel_desktop[,other/ostrel_desktop...]]
//        [--bare build/bench/bare_window] [--probe build/bench/screen_probe]
//
// Several programs (a comma-separated --bin) and the bare window are run in turn, run after run,
// so that the machine's load falls on all of them alike.
//
// "Drawn" is taken from the screen: build/bench/screen_probe grabs the display all along. The
// bare window is drawn at the first picture from which on the screen stays within 5 % of the
// pixels of what it finally shows. The program is asked (OSTREL_STARTUP_TIMING=1) for its
// "[startup] drawn/settled {...}" console lines, read from its standard output; its report is
// drawn at the first picture, from shortly before the "drawn" line was read on, that changes 5 %
// of the pixels or more (the report replacing the loading indicators; what comes later, such as
// the filter bar growing when its option lists arrive, is not the report being drawn). The run
// ends once the report has settled.
//
// A run without a figure (no frame of the report found, the program ended, no end in time) is
// reported with the tail of its output and left out of the medians; the set goes on.
//
// Figures (ms): launch = from the start of the program (xvfb-run included) to the picture on
// screen; ratio = launch over the bare window's median launch; line = launch to the "[startup]
// drawn" line; answer = page load to the last data answer before the report was drawn; draw =
// answer to the "drawn" line; settled = answer to the end of the last frame gap over 50 ms.
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const opts = {
  db: '/work/data/demo_1m.duckdb',
  runs: 5,
  bin: path.join(root, 'build/ostrel_desktop/ostrel_desktop'),
  bare: path.join(root, 'build/bench/bare_window'),
  probe: path.join(root, 'build/bench/screen_probe'),
  timeout: 180,
};
for (let i = 2; i < process.argv.length; i += 2) {
  const key = process.argv[i].replace(/^--/, '');
  if (!(key in opts)) throw new Error(`unknown option ${process.argv[i]}`);
  opts[key] = typeof opts[key] === 'number' ? Number(process.argv[i + 1]) : process.argv[i + 1];
}
const bins = opts.bin.split(',');
for (const f of [opts.db, opts.bare, opts.probe, ...bins]) if (!fs.existsSync(f)) throw new Error(`missing ${f}`);

function descendants(root) {
  const children = new Map();
  for (const line of execFileSync('ps', ['-e', '-o', 'pid=,ppid='], { encoding: 'utf8' }).split('\n')) {
    const [pid, ppid] = line.trim().split(/\s+/).map(Number);
    if (pid && ppid) children.set(ppid, [...(children.get(ppid) ?? []), pid]);
  }
  const found = [];
  for (let i = 0, queue = [root]; i < queue.length; i++) {
    for (const c of children.get(queue[i]) ?? []) {
      found.push(c);
      queue.push(c);
    }
  }
  return found;
}

const quote = (x) => `'${x.replaceAll("'", "'\\''")}'`;
const monotonicMs = () => Number(process.hrtime.bigint()) / 1e6; // CLOCK_MONOTONIC, as the probe's

// One launch of `bin` (the bare window when `bare`), with the screen watched all along.
function runOnce(bin, bare) {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'ostrel-first-report-'));
  fs.mkdirSync(path.join(home, '.ostrel-desktop'));
  fs.writeFileSync(
    path.join(home, '.ostrel-desktop', 'config.yaml'),
    // api_url is required by the reader but never used with a local database.
    `db_path: ${JSON.stringify(opts.db)}\nsource_type: duckdb_local\napi_url: "http://127.0.0.1:9"\ndefault_year: 2026\napi_interface: null\n`,
  );
  const screen = path.join(home, 'screen.txt');
  const env = { ...process.env, HOME: home, OSTREL_WEBVIEW_CONSOLE: '1', OSTREL_STARTUP_TIMING: '1', LANG: 'ru_RU.UTF-8' };
  for (const k of ['http_proxy', 'https_proxy', 'HTTP_PROXY', 'HTTPS_PROXY', 'all_proxy', 'ALL_PROXY']) delete env[k];
  const started = monotonicMs();
  // A process group of its own, so the program, xvfb-run and Xvfb end together.
  // Standard output on a terminal, so the web view's console lines come out as they are written.
  const inner = `${quote(opts.probe)} ${quote(screen)} & exec ${quote(bin)}`;
  const cmd = `xvfb-run -a -s '-noreset -screen 0 1440x900x24' sh -c ${quote(inner)}`;
  const child = spawn('script', ['-qfec', cmd, '/dev/null'], { env, detached: true, stdio: ['ignore', 'pipe', 'pipe'] });
  return new Promise((resolve, reject) => {
    let out = '';
    let err = '';
    let ended = false;
    let stopping = false;
    let lineAt = 0;
    const finish = async (result) => {
      if (ended) return;
      ended = true;
      clearTimeout(timer);
      // The probe first, while its display is still there; it writes what it saw on SIGTERM.
      const all = descendants(child.pid);
      const probe = all.find((pid) => {
        try {
          return fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').startsWith(opts.probe);
        } catch {
          return false;
        }
      });
      if (probe) {
        try {
          process.kill(probe, 'SIGTERM');
        } catch {}
        for (let i = 0; i < 200 && !fs.existsSync(screen); i++) await new Promise((r) => setTimeout(r, 50));
      }
      let drawn = -1;
      try {
        const text = fs.readFileSync(screen, 'utf8');
        if (bare) {
          drawn = Number(/^drawn (\S+)$/m.exec(text)[1]);
        } else if (lineAt) {
          // The line is written in the frame before the one that paints it; reading it may lag.
          const from = started + lineAt - 250;
          const frames = [...text.matchAll(/^frame (\S+) (\S+) (\S+)$/gm)].map((m) => m.slice(1).map(Number));
          const hit = frames.find(([at, , prev]) => at >= from && prev >= 0.05);
          if (hit) drawn = hit[0];
        }
      } catch {}
      // `script` puts the program in a session of its own, where xvfb-run's Xvfb outlives the
      // group: every process under the child is ended by number.
      for (const pid of [child.pid, ...descendants(child.pid)]) {
        try {
          process.kill(pid, 'SIGTERM');
        } catch {}
      }
      const done = () => {
        fs.rmSync(home, { recursive: true, force: true });
        if (result instanceof Error) reject(result);
        else if (drawn < 0) reject(new Error(`no frame of the report found on screen\n${out}\n${err}`));
        else resolve({ ...result, launch: Math.round(drawn - started) });
      };
      if (exited) done();
      else child.once('exit', done);
    };
    // A program that ends by itself ends the run.
    let exited = false;
    child.once('exit', (code, signal) => {
      exited = true;
      finish(new Error(`the program ended (${signal ?? `code ${code}`}) before its report settled\n${out}\n${err}`));
    });
    const timer = setTimeout(() => finish(new Error(`no end of the run in ${opts.timeout} s\n${out}\n${err}`)), opts.timeout * 1000);
    child.stderr.on('data', (d) => (err += d));
    child.stdout.on('data', (d) => {
      out += d;
      if (stopping) return;
      if (bare) {
        if (out.includes('[bare] loaded')) {
          stopping = true;
          // A static page: what is on screen a second later is what the window shows.
          setTimeout(() => finish({}), 1500);
        }
        return;
      }
      if (!lineAt && out.includes('[startup] drawn ')) lineAt = monotonicMs() - started;
      const a = /\[startup\] drawn (\{[^\n]*\})/.exec(out);
      const b = /\[startup\] settled (\{[^\n]*\})/.exec(out);
      if (a && b) {
        stopping = true;
        const { lastAnswer, drawn } = JSON.parse(a[1]);
        const { settled } = JSON.parse(b[1]);
        const r = { line: Math.round(lineAt), answer: lastAnswer, draw: drawn - lastAnswer, settled: settled - lastAnswer };
        setTimeout(() => finish(r), 300);
      }
    });
    child.once('error', reject);
  });
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};

const runs = [{ bin: opts.bare, bare: true, results: [], failed: 0 }, ...bins.map((bin) => ({ bin, bare: false, results: [], failed: 0 }))];
const load = () => `(load ${os.loadavg()[0].toFixed(1)})`;
for (let i = 0; i < opts.runs; i++) {
  for (const r of runs) {
    let x;
    try {
      x = await runOnce(r.bin, r.bare);
    } catch (e) {
      // A run without a figure (no frame found, no end) is reported; the set goes on without it.
      r.failed++;
      const [first, ...rest] = String(e instanceof Error ? e.message : e).split('\n');
      console.log(`${r.bin} run ${i + 1}: no figure: ${first} ${load()}`);
      console.error(rest.filter((l) => l.trim()).slice(-15).join('\n'));
      continue;
    }
    r.results.push(x);
    const rest = r.bare ? '' : `, line ${x.line} ms, answer ${x.answer} ms, draw ${x.draw} ms, settled ${x.settled} ms`;
    console.log(`${r.bin} run ${i + 1}: launch ${x.launch} ms${rest} ${load()}`);
  }
}
const bareLaunch = runs[0].results.length ? median(runs[0].results.map((x) => x.launch)) : NaN;
for (const r of runs) {
  const of = `median of ${r.results.length}${r.failed ? ` (${r.failed} without a figure)` : ''}`;
  if (!r.results.length) {
    console.log(`${r.bin} ${of}: no figure`);
    continue;
  }
  const pick = (k) => median(r.results.map((x) => x[k]));
  const ratio = Number.isNaN(bareLaunch) ? 'no bare figure' : `${(pick('launch') / bareLaunch).toFixed(2)}× the bare window`;
  const rest = r.bare ? '' : `, line ${pick('line')} ms, answer ${pick('answer')} ms, draw ${pick('draw')} ms, settled ${pick('settled')} ms`;
  console.log(`${r.bin} ${of}: launch ${pick('launch')} ms (${ratio})${rest}`);
}
console.log(`load at the end: ${os.loadavg().map((x) => x.toFixed(1)).join(' ')}`);
