// Keeps the update state for the whole main layout of the settings window:
// a silent check when the layout is first shown, and a visible one on each
// "updater:check" from the tray while the provider is there.
import { createContext, useContext, useEffect, useRef, type ReactNode } from "react";
import { useBackendEvent } from "../common/useBackendEvent";
import { useUpdater, type Updater } from "./useUpdater";

const UpdaterContext = createContext<Updater | undefined>(undefined);

export function UpdaterProvider({ children }: { children: ReactNode }) {
  const updater = useUpdater();
  const { checkForUpdates } = updater;
  const started = useRef(false);

  useEffect(() => {
    if (started.current) return;
    started.current = true;
    void checkForUpdates({ silent: true });
  }, [checkForUpdates]);

  useBackendEvent("updater:check", () => {
    void checkForUpdates();
  });

  return <UpdaterContext.Provider value={updater}>{children}</UpdaterContext.Provider>;
}

/** The update state of the provider around the view. */
export function useUpdaterContext(): Updater {
  const updater = useContext(UpdaterContext);
  if (!updater) throw new Error("useUpdaterContext must be used within <UpdaterProvider>");
  return updater;
}
