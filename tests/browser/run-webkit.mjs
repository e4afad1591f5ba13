// Runs the browser tests in WebKitGTK (the window's engine): every *.test.mjs here except those
// that need what only playwright-core's Chromium offers, then the WebKit-only tests in webkit/.
//   node run-webkit.mjs [FILE...]     (npm run test:webkit)
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));

// WebDriver offers no clock control, request interception or download events.
const CHROMIUM_ONLY = {
  'payments.test.mjs': 'waits for the CSV download event',
};
// page.test.mjs leaves out, under WebKit, its tests that run the page clock.
const CHROMIUM_ONLY_TESTS = { 'page.test.mjs': 'its tests that run the page clock' };

let files = process.argv.slice(2);
if (files.length === 0) {
  const own = (dir) => fs.readdirSync(path.join(here, dir)).filter((f) => f.endsWith('.test.mjs')).sort().map((f) => path.join(dir, f));
  files = [...own('.').filter((f) => !(path.basename(f) in CHROMIUM_ONLY)), ...own('webkit')];
  for (const [f, why] of Object.entries(CHROMIUM_ONLY)) console.log(`# Chromium only: ${f} (${why})`);
  for (const [f, which] of Object.entries(CHROMIUM_ONLY_TESTS)) console.log(`# Chromium only: ${which}, in ${f}`);
}
console.log(`# WebKitGTK (${path.basename(path.dirname(process.env.OSTREL_MINIBROWSER || 'webkit2gtk-4.1/MiniBrowser'))} MiniBrowser through WebKitWebDriver): ${files.join(' ')}`);
// node's test time-out also bounds each file as a whole: ten minutes, ten times the slowest file
// (layout.test.mjs) on a busy machine, so a hang ends as a named failure and the run goes on.
const run = spawnSync(process.execPath, ['--test', '--test-concurrency=1', '--test-timeout=600000', ...files], {
  cwd: here,
  stdio: 'inherit',
  env: { ...process.env, OSTREL_BROWSER: 'webkit' },
});
process.exit(run.status ?? 1);
