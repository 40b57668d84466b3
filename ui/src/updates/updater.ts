// The shell's updater as the page uses it: check, download and install in one step, release the handle.
import { invoke } from "../bridge";

// An update the shell found; `rid` is its handle until released.
export interface FoundUpdate {
  rid: number;
  currentVersion: string;
  version: string;
  date: string | null;
  body: string | null;
  rawJson: unknown;
}

export const updatePollInterval = 900_000;
export const checkTimeLimit = 12_000;
export const checkTimeoutText = "检查更新超时";
export const installTimeLimit = 600_000;
export const installTimeoutText = "下载更新超时";

export function checkUpdate(): Promise<FoundUpdate | null> {
  return invoke<FoundUpdate | null>("plugin:updater|check");
}

export function downloadAndInstallUpdate(rid: number): Promise<unknown> {
  return invoke<unknown>("plugin:updater|download_and_install", { rid });
}

// Releasing is housekeeping on the shell's side; the page has nothing to do when it fails.
export function releaseUpdate(rid: number): void {
  invoke<unknown>("plugin:resources|close", { rid }).catch(() => undefined);
}

// Fails with `text` when the operation has not settled in time. The operation keeps running.
export function withTimeout<T>(operation: Promise<T>, milliseconds: number, text: string): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(text)), milliseconds);
    operation.then(
      (value) => {
        clearTimeout(timer);
        resolve(value);
      },
      (failure) => {
        clearTimeout(timer);
        reject(failure);
      },
    );
  });
}

// A check held to its time limit. An answer that comes after the limit still holds a handle in the
// shell, so it is released then.
export function checkUpdateInTime(): Promise<FoundUpdate | null> {
  const checking = checkUpdate();
  return withTimeout(checking, checkTimeLimit, checkTimeoutText).catch((failure: unknown) => {
    checking.then(
      (late) => {
        if (late) releaseUpdate(late.rid);
      },
      () => undefined,
    );
    throw failure;
  });
}

const dismissedKey = (version: string) => `kavuro.update.dismissed.${version}`;

// Storage that cannot be read counts as not dismissed.
export function isUpdateDismissed(version: string): boolean {
  try {
    return window.localStorage.getItem(dismissedKey(version)) === "1";
  } catch {
    return false;
  }
}

// Storage that cannot be written forgets the dismissal.
export function markUpdateDismissed(version: string): void {
  try {
    window.localStorage.setItem(dismissedKey(version), "1");
  } catch {
    // nothing to keep it in
  }
}
