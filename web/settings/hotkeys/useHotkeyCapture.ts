import { useCallback, useEffect, useRef, useState } from "react";
import { holdHotkeys } from "./hotkeyHold";
import { capturedHotkey, hotkeyFromKeyPress, type HotkeyKind, type KeyPress } from "./hotkeys";

export interface HotkeyCapture {
  /** Waiting for the key press: the hotkeys are off meanwhile. */
  capturing: boolean;
  /**
   * Starts waiting for a key press anywhere in the window, once the shell
   * has let go of the hotkeys' keys. Pass the key-down that started it from
   * the keyboard (Enter or Space on the control): that press, and its
   * auto-repeats, are not taken as the hotkey.
   */
  start: (activation?: KeyboardEvent) => void;
}

/**
 * Waits, once started, for the next key press that is not a modifier alone
 * and hands its hotkey text to `onCaptured` (with Caps Lock on, once the
 * backend has told the key pressed). There is no time limit. The hotkeys are
 * off while it waits, and on again once it ends: with the key press, when
 * the view goes away, or as soon as the user leaves the window, which the
 * shell tells (then nothing is handed on).
 */
export function useHotkeyCapture(kind: HotkeyKind, onCaptured: (text: string) => void): HotkeyCapture {
  const [started, setStarted] = useState(false);
  const [capturing, setCapturing] = useState(false);
  const activation = useRef<KeyboardEvent | undefined>(undefined);
  const latest = useRef(onCaptured);
  latest.current = onCaptured;

  const start = useCallback((event?: KeyboardEvent) => {
    activation.current = event;
    setStarted(true);
  }, []);

  useEffect(() => {
    if (!started) return;
    let over = false;
    // The key press is taken, and its text on the way.
    let taken = false;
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
      if (over) return;
      event.preventDefault();
      if (taken) return;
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
      taken = true;
      void capturedHotkey(press, kind).then((text) => {
        if (over) return;
        finish();
        if (text !== undefined) latest.current(text);
      });
    };
    const stop = () => {
      over = true;
      window.removeEventListener("keydown", onKeyDown);
      window.removeEventListener("keyup", onKeyUp);
      window.removeEventListener("blur", onBlur);
      hold.release();
    };
    function finish() {
      if (over) return;
      stop();
      activation.current = undefined;
      setCapturing(false);
      setStarted(false);
    }

    const hold = holdHotkeys(finish);
    // Armed only once the hotkeys hold no keys: a press before would go to them.
    void hold.letGo.then(() => {
      if (over) return;
      window.addEventListener("keydown", onKeyDown);
      window.addEventListener("keyup", onKeyUp);
      window.addEventListener("blur", onBlur);
      setCapturing(true);
    });
    return () => {
      if (!over) stop();
    };
  }, [started, kind]);

  return { capturing, start };
}
