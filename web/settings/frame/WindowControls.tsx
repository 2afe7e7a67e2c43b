// The window buttons drawn by the page itself (the window has no system
// decorations): a row of three in the top bar, or on a Mac three round
// buttons in the sidebar's header.
import { OutlineIcon } from "@shared/OutlineIcon";
import { hideWindow, minimizeWindow, toggleMaximized } from "./windowActions";

const easing = "transition-colors duration-150 ease-[cubic-bezier(0.4,0,0.2,1)]";

const closePath = "M18 6L6 18M6 6l12 12";
const minimizePath = "M4 12h16";

/** Minimize, maximize and close at the right end of the top bar (not on a Mac). */
export function WindowControls() {
  const button = `flex h-8 w-11 items-center justify-center text-[#5a5044] ${easing}`;
  return (
    <div className="flex self-start">
      <button type="button" aria-label="Minimize" className={`${button} hover:bg-[#e0d9d1]`} onClick={() => void minimizeWindow()}>
        <OutlineIcon size={12} strokeWidth={2.5}>
          <path d={minimizePath} />
        </OutlineIcon>
      </button>
      <button type="button" aria-label="Maximize" className={`${button} hover:bg-[#e0d9d1]`} onClick={() => void toggleMaximized()}>
        <OutlineIcon size={12} strokeWidth={2.5}>
          <rect x="4.5" y="4.5" width="15" height="15" rx="1.5" />
        </OutlineIcon>
      </button>
      <button
        type="button"
        aria-label="Close"
        className={`${button} hover:bg-[#e81123] hover:text-white`}
        onClick={() => void hideWindow()}
      >
        <OutlineIcon size={12} strokeWidth={2.5}>
          <path d={closePath} />
        </OutlineIcon>
      </button>
    </div>
  );
}

/** The three round buttons of a Mac window; their glyphs show while the pointer is over the row. */
export function MacWindowButtons() {
  const buttons = [
    { label: "Close", colour: "bg-[#ff5f57]", glyphColour: "text-[#4a0002]", path: closePath, act: hideWindow },
    { label: "Minimize", colour: "bg-[#febc2e]", glyphColour: "text-[#5a3e00]", path: minimizePath, act: minimizeWindow },
    { label: "Zoom", colour: "bg-[#28c840]", glyphColour: "text-[#003d00]", path: "M8 3v18M3 8h18", act: toggleMaximized },
  ];
  return (
    <div className="group mb-4 flex gap-2">
      {buttons.map(({ label, colour, glyphColour, path, act }) => (
        <button
          key={label}
          type="button"
          aria-label={label}
          className={`flex h-3 w-3 items-center justify-center rounded-full ${colour} ${glyphColour} hover:brightness-90`}
          onClick={() => void act()}
        >
          <span className="opacity-0 group-hover:opacity-100">
            <OutlineIcon size={6} strokeWidth={4}>
              <path d={path} />
            </OutlineIcon>
          </span>
        </button>
      ))}
    </div>
  );
}
