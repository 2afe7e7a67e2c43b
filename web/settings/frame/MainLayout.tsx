import type { TabId } from "../app/tabs";
import { tabs } from "../app/tabs";
import { useDragRegion } from "./dragRegion";
import { Sidebar } from "./Sidebar";
import { TabBoundary } from "./TabBoundary";
import { WindowControls } from "./WindowControls";

interface MainLayoutProps {
  activeTab: TabId;
  onSelect: (tab: TabId) => void;
  mac: boolean;
}

/**
 * The window's frame, drawn by the page (the window has no system
 * decorations and a transparent background): the rounded body with the
 * sidebar, the top bar and the content panel with the active tab's view.
 * Only the active tab's view exists; switching tabs makes the new one afresh,
 * each inside its own error boundary.
 */
export function MainLayout({ activeTab, onSelect, mac }: MainLayoutProps) {
  const drag = useDragRegion(mac);
  const View = tabs.find((tab) => tab.id === activeTab)!.View;
  return (
    <div className="flex h-screen bg-transparent">
      <div className="flex flex-1 overflow-hidden rounded-xl bg-[#faf7f3] shadow-[0_25px_50px_-12px_rgba(0,0,0,0.25)]">
        <Sidebar activeTab={activeTab} onSelect={onSelect} mac={mac} />
        <main className="flex min-w-0 flex-1 flex-col pb-3 pr-3">
          <div {...drag} data-drag-region className="flex h-12 shrink-0 cursor-move justify-end">
            {!mac && <WindowControls />}
          </div>
          <div className="flex-1 overflow-y-auto rounded-xl bg-white">
            <TabBoundary key={activeTab}>
              <View />
            </TabBoundary>
          </div>
        </main>
      </div>
    </div>
  );
}
