// The page's side of the bridge to the window shell. The shell injects
// window.__OSTREL_IPC__ at document start; every request goes through its
// request() as one JSON text, and the answer is an envelope {ok, value|error}.

export type ReplyEnvelope = { ok: true; value: unknown } | { ok: false; error: unknown };

export interface IpcHost {
  request(msg: string): Promise<ReplyEnvelope | string>;
  deliverChannel: ((channelId: number, message: unknown) => void) | null;
}

declare global {
  interface Window {
    __OSTREL_IPC__?: IpcHost;
  }
}

type Handler = (message: unknown) => void;

const channels = new Map<number, Handler>();
let nextChannelId = 1;

function deliver(channelId: number, message: unknown): void {
  const handler = channels.get(channelId);
  if (handler) handler(message);
}

function host(): IpcHost | undefined {
  const h = typeof window !== 'undefined' ? window.__OSTREL_IPC__ : undefined;
  if (h && h.deliverChannel !== deliver) h.deliverChannel = deliver;
  return h;
}

// Register the channel dispatcher as early as possible.
host();

/** A stream of messages from the native side to one page function. */
export class Channel<T = unknown> {
  readonly id: number;
  #onmessage: (message: T) => void = () => {};

  constructor() {
    this.id = nextChannelId++;
    channels.set(this.id, (m) => this.#onmessage(m as T));
  }

  set onmessage(fn: (message: T) => void) {
    this.#onmessage = fn;
  }

  get onmessage(): (message: T) => void {
    return this.#onmessage;
  }

  /** Stops delivery to this channel. */
  close(): void {
    channels.delete(this.id);
  }

  toJSON(): { __channel: number } {
    return { __channel: this.id };
  }
}

export type InvokeArgs = Record<string, unknown> | Uint8Array;

function toBase64(bytes: Uint8Array): string {
  let s = '';
  for (let i = 0; i < bytes.length; i += 0x8000) {
    s += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  }
  return btoa(s);
}

/**
 * Invokes a native command. Resolves with its result, or rejects with the
 * plain error value the native side gave (a string stays a string).
 */
export function invoke<T = unknown>(cmd: string, args: InvokeArgs = {}): Promise<T> {
  const h = host();
  if (!h) return Promise.reject(`bridge unavailable: cannot invoke ${cmd}`);
  let msg: string;
  try {
    msg =
      args instanceof Uint8Array
        ? JSON.stringify({ cmd, bytesBase64: toBase64(args) })
        : JSON.stringify({ cmd, args });
  } catch (e) {
    return Promise.reject(String(e));
  }
  // Handed over within the call: a request made while the page's modules are still being
  // evaluated leaves at once, not after them.
  let sent: Promise<ReplyEnvelope | string>;
  try {
    sent = h.request(msg);
  } catch (e) {
    return Promise.reject(e);
  }
  return Promise.resolve(sent)
    .then((reply) => {
      const env = (typeof reply === 'string' ? JSON.parse(reply) : reply) as ReplyEnvelope;
      if (env && env.ok === true) return env.value as T;
      if (env && env.ok === false) throw env.error;
      throw `malformed reply to ${cmd}`;
    });
}
