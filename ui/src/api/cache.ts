import { invoke } from '../ipc/core';

// Page-wide request cache: one store and one in-flight map for the whole page,
// kept in memory until the page is reloaded.

export const FRESH_MS = 600_000;

interface Stored {
  ts: number;
  value: unknown;
}

const store = new Map<string, Stored>();
const inFlight = new Map<string, Promise<unknown>>();

export function cacheKey(cmd: string, args?: Record<string, unknown>): string {
  return `${cmd}:${JSON.stringify(args ?? {})}`;
}

// Promises answered from the store: a section shown again may draw such an answer a frame later.
const storedAnswers = new WeakSet<Promise<unknown>>();

/** Whether `p` came from `cachedCall` with a stored answer. */
export function answeredFromStore(p: Promise<unknown>): boolean {
  return storedAnswers.has(p);
}

// Requests sent ahead of the callers that will want them (the first page's, sent at start):
// until those callers have asked, a failure is kept for them, so they see it instead of sending
// the request a second time.
let sendingAhead = false;
const sentAhead = new Map<string, Promise<unknown>>();

/** Sends the requests that `send` makes through the cache ahead of their callers. */
export function sendAhead(send: () => void): void {
  sendingAhead = true;
  try {
    send();
  } finally {
    sendingAhead = false;
  }
}

/** The callers of the requests sent ahead have asked: their failures are no longer kept. */
export function endSendAhead(): void {
  sentAhead.clear();
}

export function cachedCall<T>(key: string, start: () => Promise<T>): Promise<T> {
  const hit = store.get(key);
  if (hit && Date.now() - hit.ts < FRESH_MS) {
    const stored = Promise.resolve(hit.value as T);
    storedAnswers.add(stored);
    return stored;
  }
  const running = inFlight.get(key) ?? sentAhead.get(key);
  if (running) return running as Promise<T>;

  let started: Promise<T>;
  try {
    started = start();
  } catch (e) {
    return Promise.reject(e);
  }
  const chained = Promise.resolve(started).then(
    (value) => {
      store.set(key, { ts: Date.now(), value });
      inFlight.delete(key);
      return value;
    },
    (err: unknown) => {
      inFlight.delete(key);
      throw err;
    },
  );
  inFlight.set(key, chained);
  if (sendingAhead) {
    sentAhead.set(key, chained);
    chained.catch(() => {});
  }
  return chained;
}

export function invokeCached<T>(cmd: string, args?: Record<string, unknown>): Promise<T> {
  return cachedCall<T>(cacheKey(cmd, args), () => invoke<T>(cmd, args ?? {}));
}
