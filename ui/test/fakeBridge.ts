import type { IpcHost, ReplyEnvelope } from '../src/ipc/core';

export interface Call {
  cmd: string;
  args: Record<string, unknown>;
  resolve: (value: unknown) => void;
  reject: (error: unknown) => void;
}

/** Installs a bridge whose replies the test settles by hand. */
export function installFakeBridge(): { calls: Call[]; host: IpcHost } {
  const calls: Call[] = [];
  const host: IpcHost = {
    deliverChannel: null,
    request(msg: string) {
      const { cmd, args } = JSON.parse(msg) as { cmd: string; args: Record<string, unknown> };
      return new Promise<ReplyEnvelope>((res) => {
        calls.push({
          cmd,
          args,
          resolve: (value) => res({ ok: true, value }),
          reject: (error) => res({ ok: false, error }),
        });
      });
    },
  };
  window.__OSTREL_IPC__ = host;
  return { calls, host };
}

export const flush = () => new Promise<void>((r) => setTimeout(r, 0));
