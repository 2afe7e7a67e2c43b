import type { KeyboardEvent as ReactKeyboardEvent } from "react";
import { t } from "@shared/i18n";
import { hotkeyKeyLabel, hotkeyPieces } from "../hotkeys/hotkeys";

interface HotkeyInputProps {
  hotkey: string;
  recording: boolean;
  disabled: boolean;
  recordingLabel: string;
  /** A click, or Enter or Space while focused (then with that key press). */
  onClick: (activation?: KeyboardEvent) => void;
  onClear: () => void;
}

/** A hotkey shown as key caps with a clear button; a click starts a capture. */
export function HotkeyInput({ hotkey, recording, disabled, recordingLabel, onClick, onClear }: HotkeyInputProps) {
  const pieces = hotkeyPieces(hotkey);
  const empty = pieces.length === 0;
  const clickable = !disabled && !recording;
  const title = recording ? recordingLabel : empty ? "Click to set a shortcut" : "Click to change shortcut";

  const onKeyDown = (event: ReactKeyboardEvent<HTMLDivElement>) => {
    if (!clickable || event.target !== event.currentTarget) return;
    if (event.key !== "Enter" && event.key !== " ") return;
    event.preventDefault();
    onClick(event.nativeEvent);
  };

  const box = recording
    ? "border-indigo-500 ring-2 ring-indigo-200"
    : "border-[#cfc4b3] hover:border-[#b6a78f] hover:bg-[#fbf9f5]";

  return (
    <div
      role="button"
      tabIndex={clickable ? 0 : -1}
      aria-disabled={disabled || undefined}
      title={title}
      onClick={clickable ? () => onClick() : undefined}
      onKeyDown={onKeyDown}
      className={`flex min-h-9 min-w-[200px] items-center gap-1.5 rounded-lg border bg-white px-2.5 py-1.5 transition-colors duration-150 ${box} ${
        disabled ? "cursor-not-allowed opacity-50" : "cursor-pointer"
      }`}
    >
      {recording ? (
        <span className="text-sm italic text-indigo-600">{recordingLabel}</span>
      ) : empty ? (
        <span className="text-sm italic text-[#a09080]">{t("keyboard.empty")}</span>
      ) : (
        <>
          {pieces.map((piece, index) => (
            <kbd
              key={index}
              className="rounded-md border border-[#e0d8ce] bg-[#f5f0eb] px-1.5 py-0.5 font-sans text-xs text-[#3d3529]"
            >
              {hotkeyKeyLabel(piece)}
            </kbd>
          ))}
          <button
            type="button"
            title="Disable this shortcut"
            aria-label="Disable this shortcut"
            disabled={disabled}
            onClick={(event) => {
              event.stopPropagation();
              onClear();
            }}
            className="ml-auto rounded px-1 text-xs text-[#a09080] hover:text-[#3d3529] disabled:cursor-not-allowed"
          >
            ✕
          </button>
        </>
      )}
    </div>
  );
}
