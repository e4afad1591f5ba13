import {
  processRestart,
  updaterCheck,
  updaterDownloadAndInstall,
  type DownloadEvent,
  type UpdateDescription,
} from '../ipc/plugins';

export type CheckResult = { kind: 'uptodate' } | { kind: 'available'; version: string; notes: string };
export type ProgressFn = (downloaded: number, total: number | null | undefined) => void;

let pendingUpdate: UpdateDescription | null = null;

export async function checkForUpdate(): Promise<CheckResult> {
  const update = await updaterCheck();
  if (update === null || update === undefined) return { kind: 'uptodate' };
  pendingUpdate = update;
  return { kind: 'available', version: update.version, notes: update.body ?? '' };
}

export async function installUpdate(onProgress: ProgressFn): Promise<void> {
  const update = pendingUpdate;
  if (!update) return;
  let downloaded = 0;
  let total: number | null | undefined = undefined;
  await updaterDownloadAndInstall(update.rid, (msg: DownloadEvent) => {
    if (msg.event === 'Started') total = msg.data.contentLength;
    else if (msg.event === 'Progress') downloaded += msg.data.chunkLength;
    onProgress(downloaded, total);
  });
  if (pendingUpdate === update) pendingUpdate = null;
}

export function restartApp(): Promise<void> {
  return processRestart();
}
