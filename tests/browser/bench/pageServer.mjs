// What both page benchmarks share: the engine (ostrel_invoke_server on a demo database), a server
// of one build of the page that forwards the page's commands to it, and the bridge the page gets.
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';

/** Milliseconds since the epoch, comparable with the page's performance.timeOrigin + performance.now(). */
export const epoch = () => performance.timeOrigin + performance.now();

export async function startEngine(exe, db) {
  const child = spawn(exe, [db], { stdio: ['ignore', 'pipe', 'inherit'] });
  const port = await new Promise((resolve, reject) => {
    let text = '';
    child.stdout.on('data', (d) => {
      text += d;
      const m = /port (\d+)/.exec(text);
      if (m) resolve(Number(m[1]));
    });
    child.on('exit', (code) => reject(new Error(`invoke server ended with ${code}`)));
  });
  return { child, port };
}

const CSP = "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:";
const TYPES = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.css': 'text/css' };

/**
 * Serves one build of the page and forwards /invoke/* to the engine; `sent` records when each
 * answer left (epoch ms). `inits` (optional): the init scripts the page asks for in index.html's query.
 */
export async function startPageServer(dist, enginePort, inits = null) {
  const sent = [];
  const agent = new http.Agent({ keepAlive: true, maxSockets: 16 });
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    if (url.pathname.startsWith('/invoke/')) {
      const chunks = [];
      req.on('data', (c) => chunks.push(c));
      req.on('end', () => {
        const body = Buffer.concat(chunks);
        const up = http.request(
          { host: '127.0.0.1', port: enginePort, method: 'POST', path: url.pathname, agent, headers: { 'content-length': body.length } },
          (ur) => {
            const parts = [];
            ur.on('data', (c) => parts.push(c));
            ur.on('end', () => {
              const answer = Buffer.concat(parts);
              res.writeHead(200, { 'content-type': 'application/json', 'content-length': answer.length });
              res.end(answer, () => sent.push({ cmd: url.pathname.slice(8), args: JSON.parse(body.toString() || '{}'), at: epoch(), bytes: answer.length }));
            });
          },
        );
        up.end(body);
      });
      return;
    }
    let file = path.join(dist, path.normalize(decodeURIComponent(url.pathname)));
    if (!file.startsWith(dist) || !fs.existsSync(file) || fs.statSync(file).isDirectory()) file = path.join(dist, 'index.html');
    const special = inits ? inits.serve(url, file) : null;
    res.writeHead(200, { 'content-type': special ? special.type : TYPES[path.extname(file)] || 'application/octet-stream', 'content-security-policy': CSP });
    res.end(special ? special.body : fs.readFileSync(file));
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return { server, sent, origin: `http://127.0.0.1:${server.address().port}` };
}

// The shell's bridge, answering the plug-in commands itself and forwarding the rest.
export function installBridge() {
  let nextId = 1;
  window.__OSTREL_IPC__ = {
    deliverChannel: null,
    async request(text) {
      const { cmd, args } = JSON.parse(text);
      if (cmd === 'plugin:app|version') return JSON.stringify({ ok: true, value: '0.2.11' });
      if (cmd === 'plugin:updater|check') return JSON.stringify({ ok: false, error: 'updater unavailable' });
      if (cmd === 'plugin:event|listen') return JSON.stringify({ ok: true, value: nextId++ });
      if (cmd.startsWith('plugin:')) return JSON.stringify({ ok: true, value: null });
      const res = await fetch(`/invoke/${cmd}`, { method: 'POST', body: JSON.stringify(args) });
      return res.text();
    },
  };
}

/** Every process started under `pid`, at any depth. */
export function descendants(pid) {
  const out = execFileSync('ps', ['-e', '-o', 'pid=,ppid=']).toString();
  const children = new Map();
  for (const line of out.trim().split('\n')) {
    const [p, pp] = line.trim().split(/\s+/).map(Number);
    if (!children.has(pp)) children.set(pp, []);
    children.get(pp).push(p);
  }
  const all = [];
  const walk = (p) => (children.get(p) || []).forEach((c) => (all.push(c), walk(c)));
  walk(pid);
  return all;
}
