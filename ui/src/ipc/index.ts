export { Channel, invoke } from './core';
export type { InvokeArgs, IpcHost, ReplyEnvelope } from './core';
export {
  appVersion,
  listen,
  processRestart,
  unlisten,
  updaterCheck,
  updaterDownloadAndInstall,
} from './plugins';
export type { DownloadEvent, ShellEvent, UnlistenFn, UpdateDescription } from './plugins';
