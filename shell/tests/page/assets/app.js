// Test page of the shell's window tests: exercises the bridge the way the real page does and
// reports what it saw through the "report" command.
const ipc = window.__OSTREL_IPC__;
const channels = new Map();
let nextChannel = 1;
if (ipc) ipc.deliverChannel = (id, msg) => { const f = channels.get(id); if (f) f(msg); };

class Channel {
  constructor() {
    this.id = nextChannel++;
    this.onmessage = null;
    channels.set(this.id, (m) => this.onmessage && this.onmessage(m));
  }
  toJSON() { return { __channel: this.id }; }
}

async function invoke(cmd, args = {}) {
  const r = await ipc.request({ cmd, args });
  if (r.ok) return r.value;
  throw r.error;
}
async function outcome(p) {
  try { return { ok: true, value: await p }; } catch (e) { return { ok: false, error: e }; }
}
async function listen(event, handler) {
  const ch = new Channel();
  ch.onmessage = handler;
  const id = await invoke('plugin:event|listen', { event, target: { kind: 'Any' }, handler: ch });
  return () => { channels.delete(ch.id); return invoke('plugin:event|unlisten', { event, eventId: id }); };
}
// What the window did that the page cannot see for itself (a download started, a navigation
// decided, a load ended without a page), as the test's "seen" command tells once it has happened.
const unseen = [];
async function seen(what) {
  if (!(await invoke('seen', { what }))) unseen.push(what);
}

function show(text, ok) {
  const root = document.getElementById('root');
  const line = document.createElement('div');
  line.className = ok ? 'ok' : 'bad';
  line.textContent = text;
  root.appendChild(line);
}

async function main() {
  const r = {};
  r.bridge = !!ipc;
  r.origin = location.href;
  r.inlineBlocked = !window.__inlineRan;
  r.version = await outcome(invoke('plugin:app|version'));
  r.echo = await outcome(invoke('echo', { text: 'привет', n: 5 }));
  r.unknown = await outcome(invoke('x'));
  r.close = await outcome(invoke('plugin:window|close'));
  r.throws = await outcome(invoke('throws'));
  r.bytes = await ipc.request({ cmd: 'bytes', bytesBase64: btoa('abc') });

  // A large answer reaches the page as the same value whichever way it travels: built by the page
  // process's extension from shared memory, or as a body the page fetches once.
  const big = await outcome(invoke('big'));
  r.big = big.ok ? { n: big.value.rows.length, first: big.value.rows[0], last: big.value.rows.at(-1) } : big;
  r.bigSame = big.ok ? await invoke('big_same', { value: big.value }) : false;
  const marker = JSON.parse(await window.webkit.messageHandlers.ostrel.postMessage(JSON.stringify({ cmd: 'big' })));
  r.bigRoute = marker.ok !== undefined ? 'inline' : typeof marker.take === 'string' ? 'take' : typeof marker.fetch === 'string' ? 'fetch' : 'none';
  if (r.bigRoute === 'fetch') {
    r.bigFirstFetch = (await (await fetch(marker.fetch)).json()).rows.length;
    r.bigSecondFetch = await fetch(marker.fetch).then((res) => res.status, (e) => 'refused');
  }
  // The extension's hand-over is the bridge's alone.
  r.extensionHidden = !('__OSTREL_PAGE_EXT__' in window);
  // Nested far deeper than any real message: refused at the bridge, and the process lives on.
  r.deep = await ipc.request('{"cmd":"echo","args":' + '['.repeat(100000) + ']'.repeat(100000) + '}');

  const order = [];
  await Promise.all([
    invoke('slow').then(() => order.push('slow')),
    invoke('fast').then(() => order.push('fast')),
  ]);
  r.order = order;

  let unlisten = null;
  let onPing = null;
  const nextPing = () => new Promise((resolve) => { onPing = resolve; });
  let got = nextPing();
  listen('test:ping', (e) => onPing && onPing(e)).then((un) => { unlisten = un; return invoke('emit_later'); });
  r.event = await got;

  // A load that starts but never replaces the page (the answer is a file, not a document) must
  // keep the page's subscriptions.
  const file = new URL('/assets/data.bin', location.href).href;
  location.href = file;
  await seen('failed ' + file);
  r.pageKept = location.href;
  got = nextPing();
  await invoke('emit_later');
  r.eventAfterFile = await got;
  if (unlisten) r.unlisten = await outcome(unlisten());

  const ch = new Channel();
  const msgs = [];
  ch.onmessage = (m) => msgs.push(m);
  await invoke('channel', { onEvent: ch });
  r.channelAtResolve = msgs.slice();

  r.fallback = await (await fetch('/about')).text();
  r.fallbackIndex = (await (await fetch('/no/such/file')).text()).includes('Проверка моста');

  const outside = await invoke('outside_url');
  const opened = window.open(outside);
  r.windowOpen = opened === null ? 'null' : 'window';
  const frame = document.createElement('iframe');
  frame.src = outside;
  document.body.appendChild(frame);
  location.href = outside;
  await seen('asked ' + outside);
  r.afterNav = location.href;

  // Two files of one name in quick succession. A click's download starts only once the shell has
  // decided on its navigation, and a second click before that would replace the first: each waits
  // for the one before to start, as a second click of a person would come after it.
  for (let i = 0; i < 2; i++) {
    const blob = new Blob(['\ufeffМесяц;Сумма\n2026-01;1,5\n'], { type: 'text/csv;charset=utf-8' });
    const url = URL.createObjectURL(blob);
    const a = document.createElement('a');
    a.href = url;
    a.download = 'План-факт поступления ДС.csv';
    a.click();
    await seen('download ' + url);
    URL.revokeObjectURL(url);
  }

  // Reload with a subscription still open: the new page must not receive the old one's events.
  r.liveChannel = nextChannel;
  r.unseen = unseen;
  await listen('test:ping', () => {});
  sessionStorage.setItem('report', JSON.stringify(r));
  location.reload();
}

async function afterReload() {
  const r = JSON.parse(sessionStorage.getItem('report'));
  sessionStorage.removeItem('report');
  // Channels up to the id the old page's live listener had: a stale event would land in one.
  const stale = [];
  while (nextChannel <= r.liveChannel) new Channel().onmessage = (m) => stale.push(m);
  delete r.liveChannel;
  // A new document takes large answers the same way as the first.
  const big = await outcome(invoke('big'));
  r.bigAfterReload = big.ok ? await invoke('big_same', { value: big.value }) : big;
  // Events reach the page in the order they are sent: once this page's own listener has the
  // event, a stale one for the old page would have come before it.
  let onPing;
  const ping = new Promise((resolve) => { onPing = resolve; });
  await listen('test:ping', (e) => onPing(e));
  await invoke('emit_later');
  await ping;
  r.afterReload = stale;
  show('all steps ran', true);
  show(JSON.stringify(r), true);
  await invoke('report', r);
}

(sessionStorage.getItem('report') ? afterReload() : main()).catch((e) => { show('failed: ' + e, false); if (ipc) invoke('report', { failed: String(e) }); });
