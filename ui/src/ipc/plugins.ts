import { Channel, invoke } from './core';

/** Event object delivered to a listener. */
export interface ShellEvent<T = unknown> {
  event: string;
  id: number;
  payload: T;
}

export type UnlistenFn = () => void;

/**
 * Subscribes to a shell event. Resolves with the function that ends the
 * subscription: it drops the page-side handler first, then tells the shell.
 */
export async function listen<T = unknown>(
  event: string,
  handler: (e: ShellEvent<T>) => void,
): Promise<UnlistenFn> {
  const channel = new Channel<ShellEvent<T>>();
  channel.onmessage = handler;
  let eventId: number;
  try {
    eventId = await invoke<number>('plugin:event|listen', {
      event,
      target: { kind: 'Any' },
      handler: channel,
    });
  } catch (e) {
    channel.close();
    throw e;
  }
  return () => {
    channel.close();
    invoke('plugin:event|unlisten', { event, eventId }).catch(() => {});
  };
}

/** Ends a subscription by its event id. */
export function unlisten(event: string, eventId: number): Promise<void> {
  return invoke<void>('plugin:event|unlisten', { event, eventId });
}

export function appVersion(): Promise<string> {
  return invoke<string>('plugin:app|version');
}

export interface UpdateDescription {
  rid: number;
  currentVersion: string;
  version: string;
  date?: string | null;
  body?: string | null;
  rawJson: unknown;
}

export type DownloadEvent =
  | { event: 'Started'; data: { contentLength: number | null } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished'; data?: unknown };

export function updaterCheck(): Promise<UpdateDescription | null> {
  return invoke<UpdateDescription | null>('plugin:updater|check', {});
}

export function updaterDownloadAndInstall(
  rid: number,
  onEvent: (e: DownloadEvent) => void,
): Promise<void> {
  const channel = new Channel<DownloadEvent>();
  channel.onmessage = onEvent;
  return invoke<void>('plugin:updater|download_and_install', { onEvent: channel, rid }).finally(
    () => channel.close(),
  );
}

export function processRestart(): Promise<void> {
  return invoke<void>('plugin:process|restart');
}
