import { beginHotkeyCapture, endHotkeyCapture } from "@shared/backend";

// While any capture of the page waits, the hotkeys hold no keys, so the keys
// the user presses (a current hotkey included) reach the page as they are:
// the first capture to start has the shell let go of them, the last to end
// gives them back. The shell handles the two in the order sent, so an end and
// the next start never cross.
let holders = 0;
let letGo: Promise<void> = Promise.resolve();

/** Resolves once the hotkeys hold no keys (or the shell has answered that it could not). */
export function holdHotkeys(): Promise<void> {
  holders += 1;
  if (holders === 1) {
    letGo = beginHotkeyCapture().catch((error) => console.error("begin_hotkey_capture failed:", error));
  }
  return letGo;
}

/** One capture is over: the last one gives the hotkeys their keys back. */
export function releaseHotkeys(): void {
  if (holders === 0) return;
  holders -= 1;
  if (holders === 0) void endHotkeyCapture().catch((error) => console.error("end_hotkey_capture failed:", error));
}
