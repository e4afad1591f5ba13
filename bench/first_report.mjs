#!/usr/bin/env node
// Launch measurement: starts the real program under Xvfb on a local DuckDB database, reads the
// page's "[startup] drawn/settled {...}" console lines from its standard output, and ends the
// program.
// Prints one line per run and the medians. Not a test: the figures depend on the machine.
//
//   node bench/first_report.mjs [--db /work/dbs/demo_1m.duckdb] [--runs 5]
//        [--bin build/ostrel_desktop/ostrel_desktop[,other/ostrel_desktop...]]
//
// Several programs (a comma-separated --bin) are run in turn, run after run, so that the
// machine's load falls on all of them alike.
//
// Figures (ms): launch = from the start of the program (xvfb-run included) to the report drawn;
// answer = page load to the last data answer before the report was drawn; draw = answer to drawn
// (the charts in view painted); settled = answer to the end of the last frame gap over 50 ms
// (chart animations and the charts below the fold, made after the first picture, included).
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const opts = { db: '/work/dbs/demo_1m.duckdb', runs: 5, bin: path.join(root, 'build/ostrel_desktop/ostrel_desktop'), timeout: 180 };
for (let i = 2; i < process.argv.length; i += 2) {
  const key = process.argv[i].replace(/^--/, '');
  if (!(key in opts)) throw new Error(`unknown option ${process.argv[i]}`);
  opts[key] = typeof opts[key] === 'number' ? Number(process.argv[i + 1]) : process.argv[i + 1];
}
const bins = opts.bin.split(',');
for (const f of [opts.db, ...bins]) if (!fs.existsSync(f)) throw new Error(`missing ${f}`);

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

function runOnce(bin) {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'ostrel-first-report-'));
  fs.mkdirSync(path.join(home, '.ostrel-desktop'));
  fs.writeFileSync(
    path.join(home, '.ostrel-desktop', 'config.yaml'),
    // api_url is required by the reader but never used with a local database.
    `db_path: ${JSON.stringify(opts.db)}\nsource_type: duckdb_local\napi_url: "http://127.0.0.1:9"\ndefault_year: 2026\napi_interface: null\n`,
  );
  const env = { ...process.env, HOME: home, OSTREL_WEBVIEW_CONSOLE: '1', LANG: 'ru_RU.UTF-8' };
  for (const k of ['http_proxy', 'https_proxy', 'HTTP_PROXY', 'HTTPS_PROXY', 'all_proxy', 'ALL_PROXY']) delete env[k];
  const started = performance.now();
  // A process group of its own, so the program, xvfb-run and Xvfb end together.
  // Standard output on a terminal, so the web view's console lines come out as they are written.
  const cmd = `xvfb-run -a -s '-screen 0 1440x900x24' '${bin.replaceAll("'", "'\\''")}'`;
  const child = spawn('script', ['-qfec', cmd, '/dev/null'], { env, detached: true, stdio: ['ignore', 'pipe', 'pipe'] });
  return new Promise((resolve, reject) => {
    let out = '';
    let err = '';
    let ended = false;
    const finish = (result) => {
      if (ended) return;
      ended = true;
      clearTimeout(timer);
      // `script` puts the program in a session of its own, where xvfb-run's Xvfb outlives the
      // group: every process under the child is ended by number.
      for (const pid of [child.pid, ...descendants(child.pid)]) {
        try {
          process.kill(pid, 'SIGTERM');
        } catch {}
      }
      child.once('exit', () => {
        fs.rmSync(home, { recursive: true, force: true });
        result instanceof Error ? reject(result) : resolve(result);
      });
    };
    const timer = setTimeout(() => finish(new Error(`no [startup] line in ${opts.timeout} s\n${out}\n${err}`)), opts.timeout * 1000);
    child.stderr.on('data', (d) => (err += d));
    let drawnAt = 0;
    child.stdout.on('data', (d) => {
      out += d;
      if (!drawnAt && out.includes('[startup] drawn ')) drawnAt = performance.now() - started;
      const a = /\[startup\] drawn (\{[^\n]*\})/.exec(out);
      const b = /\[startup\] settled (\{[^\n]*\})/.exec(out);
      if (a && b) {
        const { lastAnswer, drawn } = JSON.parse(a[1]);
        const { settled } = JSON.parse(b[1]);
        finish({ launch: Math.round(drawnAt), answer: lastAnswer, draw: drawn - lastAnswer, settled: settled - lastAnswer });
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

const results = bins.map(() => []);
for (let i = 0; i < opts.runs; i++) {
  for (const [b, bin] of bins.entries()) {
    const r = await runOnce(bin);
    results[b].push(r);
    console.log(`${bin} run ${i + 1}: launch ${r.launch} ms, answer ${r.answer} ms, draw ${r.draw} ms, settled ${r.settled} ms (load ${os.loadavg()[0].toFixed(1)})`);
  }
}
for (const [b, bin] of bins.entries()) {
  const pick = (k) => median(results[b].map((r) => r[k]));
  console.log(`${bin} median of ${opts.runs}: launch ${pick('launch')} ms, answer ${pick('answer')} ms, draw ${pick('draw')} ms, settled ${pick('settled')} ms`);
}
console.log(`load at the end: ${os.loadavg().map((x) => x.toFixed(1)).join(' ')}`);
