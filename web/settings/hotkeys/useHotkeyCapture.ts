import { useCallback, useEffect, useRef, useState } from "react";
import { capturedHotkey, hotkeyFromKeyPress, type HotkeyKind, type KeyPress } from "./hotkeys";

export interface HotkeyCapture {
  capturing: boolean;
  /**
   * Starts waiting for a key press anywhere in the window. Pass the key-down
   * that started it from the keyboard (Enter or Space on the control): that
   * press, and its auto-repeats, are not taken as the hotkey.
   */
  start: (activation?: KeyboardEvent) => void;
}

/**
 * Waits, once started, for the next key press that is not a modifier alone
 * and hands its hotkey text to `onCaptured`. There is no time limit; when the
 * view goes away the wait ends and nothing is handed on.
 */
export function useHotkeyCapture(kind: HotkeyKind, onCaptured: (text: string) => void): HotkeyCapture {
  const [capturing, setCapturing] = useState(false);
  const activation = useRef<KeyboardEvent | undefined>(undefined);
  const latest = useRef(onCaptured);
  latest.current = onCaptured;

  const start = useCallback((event?: KeyboardEvent) => {
    activation.current = event;
    setCapturing(true);
  }, []);

  useEffect(() => {
    if (!capturing) return;
    let done = false;
    // WebKitGTK reports the Super key's own presses (as "Super") but sets no
    // flag for it on the other keys' presses, so whether it is held is
    // followed from its own presses and releases.
    let superHeld = false;
    const onKeyUp = (event: KeyboardEvent) => {
      if (event.key === "Super") superHeld = false;
    };
    const onBlur = () => {
      superHeld = false;
    };
    const onKeyDown = (event: KeyboardEvent) => {
      if (done) return;
      event.preventDefault();
      if (event.key === "Super") superHeld = true;
      const started = activation.current;
      if (started && (event === started || (event.repeat && event.key === started.key))) return;
      const press: KeyPress = {
        key: event.key,
        code: event.code,
        location: event.location,
        capsLock: event.getModifierState("CapsLock"),
        metaKey: event.metaKey || superHeld,
        ctrlKey: event.ctrlKey,
        altKey: event.altKey,
        shiftKey: event.shiftKey,
      };
      if (hotkeyFromKeyPress(press, kind) === undefined) return;
      done = true;
      activation.current = undefined;
      setCapturing(false);
      void capturedHotkey(press, kind).then((text) => text !== undefined && latest.current(text));
    };
    window.addEventListener("keydown", onKeyDown);
    window.addEventListener("keyup", onKeyUp);
    window.addEventListener("blur", onBlur);
    return () => {
      window.removeEventListener("keydown", onKeyDown);
      window.removeEventListener("keyup", onKeyUp);
      window.removeEventListener("blur", onBlur);
    };
  }, [capturing, kind]);

  return { capturing, start };
}
