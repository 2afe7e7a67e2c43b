// The settings window's page: the loading view until the start-up sequence
// has decided, then the onboarding or the main layout (never back); when the
// settings cannot be read, a notice with a way to try again.
import { useCallback, useEffect, useRef, useState } from "react";
import { rejectionText } from "@shared/backend";
import { UpdaterProvider } from "../about/UpdaterProvider";
import { MainLayout } from "../frame/MainLayout";
import { isMac } from "../common/platform";
import { useBackendEvent } from "../common/useBackendEvent";
import { runStartup, type StartView } from "./startup";
import { Onboarding } from "../onboarding/Onboarding";
import { tabFromNavigation, type TabId } from "./tabs";

type View = "loading" | "unreadable" | StartView;

function LoadingView() {
  return <div className="flex h-screen items-center justify-center bg-slate-50 text-sm text-gray-500">Loading...</div>;
}

/** In place of the loading view when the settings could not be read at start: why, and a way to try again. */
function UnreadableSettingsView({ failure, onRetry }: { failure: string; onRetry: () => void }) {
  return (
    <div role="alert" className="flex h-screen flex-col items-center justify-center gap-2 bg-slate-50 px-8 text-center">
      <p className="text-sm font-medium text-gray-700">Tarnwick could not read its settings.</p>
      <p className="max-w-md text-xs text-gray-500 wrap-anywhere">{failure}</p>
      <button
        type="button"
        onClick={onRetry}
        className="mt-2 rounded-lg bg-[#3d3529] px-4 py-1.5 text-sm font-medium text-white transition-colors duration-150 hover:bg-[#2a241c]"
      >
        Try again
      </button>
    </div>
  );
}

export function SettingsApp() {
  const [view, setView] = useState<View>("loading");
  const [activeTab, setActiveTab] = useState<TabId>("settings");
  const [failure, setFailure] = useState("");
  const started = useRef(false);

  const start = useCallback(() => {
    setView("loading");
    runStartup(setView).catch((error: unknown) => {
      setFailure(rejectionText(error));
      setView("unreadable");
    });
  }, []);

  // Heard in every view: a tab named while loading or during the onboarding is the one the main layout opens on.
  useBackendEvent("navigate:tab", (payload) => {
    const tab = tabFromNavigation(payload);
    if (tab) setActiveTab(tab);
  });

  useEffect(() => {
    if (started.current) return;
    started.current = true;
    start();
  }, [start]);

  if (view === "loading") return <LoadingView />;
  if (view === "unreadable") return <UnreadableSettingsView failure={failure} onRetry={start} />;
  if (view === "onboarding") return <Onboarding onComplete={() => setView("main")} />;
  return (
    <UpdaterProvider>
      <MainLayout activeTab={activeTab} onSelect={setActiveTab} mac={isMac()} />
    </UpdaterProvider>
  );
}
