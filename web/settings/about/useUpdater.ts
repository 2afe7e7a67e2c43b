// The self-update as the settings window holds it: the last check's outcome,
// the download's progress, the failure to show, and the two operations. One
// instance lives in the UpdaterProvider for as long as the main layout.
import { useCallback, useEffect, useRef, useState } from "react";
import { rejectionText } from "@shared/backend";
import { relaunch } from "@shared/bridge/process";
import { check, type Update, type UpdateDownloadEvent } from "@shared/bridge/updater";
import { t } from "@shared/i18n";

export type UpdaterPhase = "idle" | "checking" | "available" | "up_to_date" | "downloading" | "installed" | "error";

export interface CheckOptions {
  /** A silent check shows nothing when it finds no update or fails. */
  silent?: boolean;
}

export interface Updater {
  phase: UpdaterPhase;
  /** The update the last check found. */
  pending: Update | undefined;
  /** The download's progress, 0 to 100. */
  progress: number;
  /** The text shown in phase "error". */
  errMsg: string | undefined;
  /** Asks for a newer version; answers it, or undefined when there is none or the check failed. */
  checkForUpdates: (options?: CheckOptions) => Promise<Update | undefined>;
  /** Downloads and installs the pending update, then restarts the program. */
  installAndRestart: () => Promise<void>;
}

/** How long "You're on the latest version" stays. */
export const UP_TO_DATE_MS = 4_000;

type InstallStage = "downloading" | "installed";

export function useUpdater(): Updater {
  const [phase, setPhase] = useState<UpdaterPhase>("idle");
  const [pending, setPendingState] = useState<Update>();
  const [progress, setProgress] = useState(0);
  const [errMsg, setErrMsg] = useState<string>();

  const pendingRef = useRef<Update>(undefined);
  // The install that runs: while it does, its progress stays shown and a
  // check (the tray's, the quiet one) changes nothing.
  const install = useRef<InstallStage>(undefined);
  // Only the latest check's outcome is shown.
  const latestCheck = useRef(0);
  const timers = useRef(new Set<ReturnType<typeof setTimeout>>());

  useEffect(() => {
    const pendingTimers = timers.current;
    return () => {
      for (const timer of pendingTimers) clearTimeout(timer);
    };
  }, []);

  const setPending = (update: Update | undefined) => {
    pendingRef.current = update;
    setPendingState(update);
  };

  const checkForUpdates = useCallback(async (options: CheckOptions = {}) => {
    if (install.current) return undefined;
    const silent = options.silent === true;
    const turn = ++latestCheck.current;
    // Only the latest check's outcome is shown (an install also ends a check's turn).
    const latest = () => turn === latestCheck.current;
    setPhase("checking");
    setErrMsg(undefined);
    setProgress(0);

    let update: Update | null;
    try {
      update = await check();
    } catch {
      if (latest()) {
        if (silent) {
          setPhase("idle");
        } else {
          // In the language of this moment; the failure's own text is not shown.
          setErrMsg(t("about.check_failed"));
          setPhase("error");
        }
      }
      return undefined;
    }
    if (!latest()) return update ?? undefined;
    if (update) {
      setPending(update);
      setPhase("available");
      return update;
    }
    setPending(undefined);
    if (silent) {
      setPhase("idle");
    } else {
      setPhase("up_to_date");
      const timer = setTimeout(() => {
        timers.current.delete(timer);
        setPhase((now) => (now === "up_to_date" ? "idle" : now));
      }, UP_TO_DATE_MS);
      timers.current.add(timer);
    }
    return undefined;
  }, []);

  const installAndRestart = useCallback(async () => {
    const update = pendingRef.current;
    if (!update || install.current) return;
    install.current = "downloading";
    // A check still under way when the install starts shows nothing afterwards.
    latestCheck.current++;
    setPhase("downloading");
    setErrMsg(undefined);

    let received = 0;
    let total = 0;
    const onEvent = (message: UpdateDownloadEvent) => {
      if (message?.event === "Started") {
        const length = message.data?.contentLength;
        total = typeof length === "number" && length > 0 ? length : 0;
      } else if (message?.event === "Progress") {
        const chunk = message.data?.chunkLength;
        if (typeof chunk === "number") received += chunk;
        if (total > 0) setProgress(Math.min(100, Math.round((received / total) * 100)));
      } else if (message?.event === "Finished") {
        setProgress(100);
      }
    };

    try {
      await update.downloadAndInstall(onEvent);
      install.current = "installed";
      setPhase("installed");
      await relaunch();
    } catch (error) {
      install.current = undefined;
      setErrMsg(rejectionText(error));
      setPhase("error");
    }
  }, []);

  return { phase, pending, progress, errMsg, checkForUpdates, installAndRestart };
}
