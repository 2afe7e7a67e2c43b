// The "More" button of a history item and its menu: Retry (for an entry
// with a recording) and Delete.
import { useEffect, useRef, useState } from "react";
import { t } from "@shared/i18n";
import { DotsIcon, RetryIcon, TrashIcon } from "./icons";
import { itemButtonClass } from "./styles";

interface HistoryItemMenuProps {
  hasAudio: boolean;
  disabled: boolean;
  onRetry: () => void;
  onDelete: () => void;
}

export function HistoryItemMenu({ hasAudio, disabled, onRetry, onDelete }: HistoryItemMenuProps) {
  const [open, setOpen] = useState(false);
  const frame = useRef<HTMLDivElement>(null);

  // While open, a press outside the menu and its button, or Escape, closes it.
  useEffect(() => {
    if (!open) return;
    const onPress = (event: MouseEvent) => {
      if (!frame.current?.contains(event.target as Node)) setOpen(false);
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") setOpen(false);
    };
    document.addEventListener("mousedown", onPress);
    document.addEventListener("keydown", onKey);
    return () => {
      document.removeEventListener("mousedown", onPress);
      document.removeEventListener("keydown", onKey);
    };
  }, [open]);

  const choose = (action: () => void) => () => {
    setOpen(false);
    action();
  };

  return (
    <div ref={frame} className="relative">
      <button
        type="button"
        title="More"
        aria-label="More"
        aria-haspopup="menu"
        aria-expanded={open}
        disabled={disabled}
        onClick={() => setOpen((shown) => !shown)}
        className={itemButtonClass}
      >
        <DotsIcon size={16} />
      </button>
      {open && (
        <div
          role="menu"
          className="absolute right-0 top-full z-20 mt-1 min-w-[160px] overflow-hidden rounded-lg border border-[#e0d8ce] bg-white py-1 shadow-lg"
        >
          {hasAudio && (
            <button type="button" role="menuitem" onClick={choose(onRetry)} className={`${menuItemClass} text-[#3d3529]`}>
              <RetryIcon size={14} />
              {t("history.retry")}
            </button>
          )}
          <button type="button" role="menuitem" onClick={choose(onDelete)} className={`${menuItemClass} text-red-600`}>
            <TrashIcon size={14} />
            {t("history.delete")}
          </button>
        </div>
      )}
    </div>
  );
}

const menuItemClass = "flex w-full items-center gap-2 px-3 py-2 text-left text-xs hover:bg-[#f5f0eb]";
