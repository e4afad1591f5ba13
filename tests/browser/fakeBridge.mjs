// The page-side double of the shell's injected bridge. Runs inside the page
// (passed to addInitScript), so it must be self-contained.
export function installFakeBridge(setup) {
  const calls = [];
  const listeners = new Map(); // event name -> [{id, channel}]
  let nextEventId = 1;
  const script = { ...setup.script };
  const held = [];

  function answerFor(msg) {
    const { cmd, args } = msg;
    const queue = script[cmd];
    if (Array.isArray(queue) && queue.length > 0) {
      const step = queue.shift();
      if (step === 'hold') return new Promise((resolve) => held.push({ cmd, resolve }));
      return Promise.resolve(step);
    }
    switch (cmd) {
      case 'metadata':
        return Promise.resolve({ ok: true, value: setup.metadata });
      case 'plugin:app|version':
        return Promise.resolve({ ok: true, value: '0.2.11' });
      case 'plugin:updater|check':
        return Promise.resolve({ ok: false, error: 'updater unavailable' });
      case 'plugin:event|listen': {
        const id = nextEventId++;
        const list = listeners.get(args.event) || [];
        list.push({ id, channel: args.handler.__channel });
        listeners.set(args.event, list);
        return Promise.resolve({ ok: true, value: id });
      }
      case 'plugin:event|unlisten': {
        const list = listeners.get(args.event) || [];
        listeners.set(args.event, list.filter((l) => l.id !== args.eventId));
        return Promise.resolve({ ok: true, value: null });
      }
      case 'filter_domain': {
        const entry = setup.domains[args.column];
        if (entry === undefined) return Promise.resolve({ ok: true, value: [] });
        if (Array.isArray(entry)) return Promise.resolve({ ok: true, value: entry });
        const year = (args.conds.find((c) => c.col === 'год') || {}).eq;
        return Promise.resolve({ ok: true, value: entry[String(year)] || entry.other });
      }
      default:
        return Promise.resolve({ ok: false, error: `Command ${cmd} not found` });
    }
  }

  window.__OSTREL_IPC__ = {
    deliverChannel: null,
    request(text) {
      const msg = JSON.parse(text);
      calls.push(msg);
      // The shell replies with a JSON text.
      return answerFor(msg).then((env) => JSON.stringify(env));
    },
  };
  window.__fake = {
    calls,
    emit(event, payload) {
      for (const l of listeners.get(event) || []) {
        window.__OSTREL_IPC__.deliverChannel(l.channel, { event, id: l.id, payload });
      }
    },
    release(cmd, envelope) {
      const i = held.findIndex((h) => h.cmd === cmd);
      if (i >= 0) held.splice(i, 1)[0].resolve(envelope);
    },
    listenerCount(event) {
      return (listeners.get(event) || []).length;
    },
  };
}
