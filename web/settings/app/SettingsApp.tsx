// The settings window's page: the loading view until the start-up sequence
// has decided, then the onboarding or the main layout (never back).
import { useEffect, useRef, useState } from "react";
import { MainLayout } from "../frame/MainLayout";
import { isMac } from "../shared/platform";
import { useBackendEvent } from "../shared/useBackendEvent";
import { runStartup, type StartView } from "./startup";
import { Onboarding } from "../onboarding/Onboarding";
import { UpdaterProvider } from "./placeholders";
import { tabFromNavigation, type TabId } from "./tabs";

type View = "loading" | StartView;

function LoadingView() {
  return <div className="flex h-screen items-center justify-center bg-slate-50 text-sm text-gray-500">Loading...</div>;
}

export function SettingsApp() {
  const [view, setView] = useState<View>("loading");
  const [activeTab, setActiveTab] = useState<TabId>("settings");
  const started = useRef(false);

  // Heard in every view: a tab named while loading or during the onboarding is the one the main layout opens on.
  useBackendEvent("navigate:tab", (payload) => {
    const tab = tabFromNavigation(payload);
    if (tab) setActiveTab(tab);
  });

  useEffect(() => {
    if (started.current) return;
    started.current = true;
    void runStartup(setView);
  }, []);

  if (view === "loading") return <LoadingView />;
  if (view === "onboarding") return <Onboarding onComplete={() => setView("main")} />;
  return (
    <UpdaterProvider>
      <MainLayout activeTab={activeTab} onSelect={setActiveTab} mac={isMac()} />
    </UpdaterProvider>
  );
}
