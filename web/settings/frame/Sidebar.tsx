import { appIconUrl } from "@shared/appIcon";
import { useI18n } from "@shared/i18n";
import { AccountBlock } from "../account/AccountBlock";
import { tabs, type TabId } from "../app/tabs";
import { useDragRegion } from "./dragRegion";
import { MacWindowButtons } from "./WindowControls";

interface SidebarProps {
  activeTab: TabId;
  onSelect: (tab: TabId) => void;
  mac: boolean;
}

const easing = "transition-colors duration-150 ease-[cubic-bezier(0.4,0,0.2,1)]";

/** The window's left column: its header (a drag region), the tab list and the account block. */
export function Sidebar({ activeTab, onSelect, mac }: SidebarProps) {
  const { t } = useI18n();
  const drag = useDragRegion(mac);
  return (
    <nav className="flex w-52 shrink-0 flex-col rounded-l-xl bg-[#faf7f3]">
      <div {...drag} data-drag-region className="cursor-move px-4 py-3">
        {mac && <MacWindowButtons />}
        <div className="pointer-events-none flex items-center gap-2.5">
          <img src={appIconUrl} alt="Tarnwick" className="h-8 w-8 rounded-lg shadow-sm" />
          <span className="text-sm font-bold text-[#3d3529]">Tarnwick</span>
        </div>
      </div>
      <div className="flex flex-1 flex-col gap-0.5 px-3">
        {tabs.map(({ id, labelKey, Icon }) => {
          const active = id === activeTab;
          return (
            <button
              key={id}
              type="button"
              aria-current={active ? "page" : undefined}
              onClick={() => onSelect(id)}
              className={`flex w-full items-center gap-2.5 rounded-lg px-3 py-2 text-left text-sm font-medium ${easing} ${
                active ? "bg-[#3d3529] text-white" : "text-[#3d3529] hover:bg-[#ece5dd]"
              }`}
            >
              <Icon size={16} className={active ? "text-white" : "text-[#8a7e72]"} />
              {t(labelKey)}
            </button>
          );
        })}
      </div>
      <div className="px-4 pb-4">
        <div className="mx-1 mb-3 border-t border-[#e8e0d8]" />
        <AccountBlock />
      </div>
    </nav>
  );
}
