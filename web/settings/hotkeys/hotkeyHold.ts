import { beginHotkeyCapture, endHotkeyCapture, onBackendEvent } from "@shared/backend";

// While any capture of the page waits, the hotkeys hold no keys, so the keys
// the user presses (a current hotkey included) reach the page as they are:
// the first capture to start has the shell let go of them, the last to end
// gives them back. The shell handles the two in the order sent, so an end and
// the next start never cross.
//
// The shell alone decides when the user has left the window (it lost the
// keyboard focus, or is no longer shown: hidden, minimised, on another
// desktop; the page hears nothing of some of these). It then takes the keys
// back and says "hotkey:capture-ended", which ends every capture here. The
// page listens before it asks for the keys, so no such word passes unheard.

/** Each waiting capture's end. */
const captures = new Set<() => void>();
let letGo: Promise<void> = Promise.resolve();
let listening: Promise<(() => void) | undefined> = Promise.resolve(undefined);

export interface HotkeyHold {
  /** Resolves once the hotkeys hold no keys (or the shell has answered that it could not). */
  letGo: Promise<void>;
  /** This capture is over: the last one gives the hotkeys their keys back. */
  release: () => void;
}

/** Holds the hotkeys off for one capture; `onLeft` ends it when the user leaves the window. */
export function holdHotkeys(onLeft: () => void): HotkeyHold {
  // An entry of its own for each hold, even of one handler.
  const end = () => onLeft();
  captures.add(end);
  if (captures.size === 1) {
    listening = onBackendEvent("hotkey:capture-ended", () => {
      for (const left of [...captures]) left();
    }).catch((error) => {
      console.error("listen hotkey:capture-ended failed:", error);
      return undefined;
    });
    letGo = listening.then(() => beginHotkeyCapture()).then(
      () => {},
      (error) => console.error("begin_hotkey_capture failed:", error),
    );
  }
  return {
    letGo,
    release: () => {
      if (!captures.delete(end) || captures.size > 0) return;
      void listening.then((stop) => stop?.());
      void endHotkeyCapture().catch((error) => console.error("end_hotkey_capture failed:", error));
    },
  };
}
