// The whole update state of the main screen: automatic checks and what the top-bar button and the dialog show.
import { useCallback, useEffect, useRef, useState } from "react";
import { commandClient } from "../client/commandClient";
import { friendlyError } from "../client/errors";
import { useLatest } from "../ui/useLatest";
import { readUpdatePolicy, type UpdateInfo } from "./policy";
import {
  checkUpdateInTime,
  downloadAndInstallUpdate,
  installTimeLimit,
  installTimeoutText,
  isUpdateDismissed,
  markUpdateDismissed,
  releaseUpdate,
  updatePollInterval,
  withTimeout,
} from "./updater";

export interface UseUpdatesOptions {
  // Automatic checks run only while this holds (the main screen is up).
  active: boolean;
  showToast: (text: string) => void;
}

export interface Updates {
  // The update known from the last check, if any.
  info: UpdateInfo | null;
  installing: boolean;
  downloaded: boolean;
  dialogOpen: boolean;
  checkForUpdate: () => Promise<void>;
  installUpdate: () => Promise<void>;
  onUpdateButton: () => void;
  dismissUpdate: () => void;
  restartToUpdate: () => void;
}

export function useUpdates({ active, showToast }: UseUpdatesOptions): Updates {
  const [info, infoRef, setInfo] = useLatest<UpdateInfo | null>(null);
  const [downloaded, downloadedRef, setDownloaded] = useLatest(false);
  const [installing, installingRef, setInstalling] = useLatest(false);
  const [dialogOpen, setDialogOpen] = useState(false);
  const updateCheckInFlight = useRef(false);
  const toastRef = useRef(showToast);
  toastRef.current = showToast;

  const checkForUpdate = useCallback(async () => {
    if (updateCheckInFlight.current || infoRef.current || installingRef.current || downloadedRef.current) return;
    updateCheckInFlight.current = true;
    try {
      const update = await checkUpdateInTime();
      if (update) {
        const policy = readUpdatePolicy(update.rawJson);
        setInfo({ version: update.version, notes: update.body ?? "", policy });
        setDownloaded(false);
        setDialogOpen(policy.mode === "force" || (policy.mode === "prompt" && !isUpdateDismissed(update.version)));
        releaseUpdate(update.rid);
      } else {
        setInfo(null);
        setDialogOpen(false);
        setDownloaded(false);
      }
    } catch {
      // Automatic checks stay silent; the next one tries again.
    } finally {
      updateCheckInFlight.current = false;
    }
  }, [infoRef, installingRef, downloadedRef, setInfo, setDownloaded]);

  const installUpdate = useCallback(async () => {
    if (installingRef.current) return;
    setInstalling(true);
    try {
      // Ask again: the update known from the last automatic check may have been withdrawn since.
      const update = await checkUpdateInTime();
      if (!update) {
        setInfo(null);
        setDialogOpen(false);
        toastRef.current("当前已是最新版本");
        return;
      }
      const run = downloadAndInstallUpdate(update.rid);
      // The handle is released once the shell is done with it, even after the time limit passed.
      run.then(
        () => releaseUpdate(update.rid),
        () => releaseUpdate(update.rid),
      );
      await withTimeout(run, installTimeLimit, installTimeoutText);
      setDownloaded(true);
      setDialogOpen(true);
      toastRef.current("新版本已下载完成，重启应用后生效");
    } catch (failure) {
      toastRef.current(`更新失败：${friendlyError(failure)}`);
    } finally {
      setInstalling(false);
    }
  }, [installingRef, setInstalling, setInfo, setDownloaded]);

  const onUpdateButton = useCallback(() => {
    if (downloadedRef.current) setDialogOpen(true);
    else void installUpdate();
  }, [downloadedRef, installUpdate]);

  const dismissUpdate = useCallback(() => {
    const current = infoRef.current;
    if (!current || current.policy.mode === "force") return;
    markUpdateDismissed(current.version);
    setDialogOpen(false);
  }, [infoRef]);

  const restartToUpdate = useCallback(() => {
    commandClient.restartApp().catch(() => toastRef.current("请手动退出并重新打开应用"));
  }, []);

  // Polling runs only while there is nothing known to update to; any change of that sets it up afresh.
  const polling = active && !info && !installing && !downloaded;
  useEffect(() => {
    if (!polling) return;
    void checkForUpdate();
    const timer = setInterval(() => void checkForUpdate(), updatePollInterval);
    const onVisibility = () => {
      if (document.visibilityState === "visible") void checkForUpdate();
    };
    const onFocus = () => void checkForUpdate();
    document.addEventListener("visibilitychange", onVisibility);
    window.addEventListener("focus", onFocus);
    return () => {
      clearInterval(timer);
      document.removeEventListener("visibilitychange", onVisibility);
      window.removeEventListener("focus", onFocus);
    };
  }, [polling, checkForUpdate]);

  return {
    info,
    installing,
    downloaded,
    dialogOpen,
    checkForUpdate,
    installUpdate,
    onUpdateButton,
    dismissUpdate,
    restartToUpdate,
  };
}
