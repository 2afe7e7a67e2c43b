import { useEffect, useState, useSyncExternalStore } from "react";
import { listenWhileLive } from "@shared/backend";
import { Dictation, type DictationView } from "./Dictation";

export interface UseDictation extends DictationView {
  cancel: () => void;
  confirm: (translateTo: string | null, preset: string) => void;
  setTranslateTo: (target: string | null) => void;
  setPolishPreset: (preset: string) => void;
}

function logFailure(what: string): (error: unknown) => void {
  return (error) => console.error(`${what} failed:`, error);
}

/**
 * Connects a dictation controller to the backend's events for as long as the
 * view is shown. Only the view that is shown acts: the handlers of one that
 * has gone never run again.
 */
export function listenToDictationEvents(dictation: Dictation): () => void {
  return listenWhileLive({
    "hotkey:start": () => void dictation.onHotkeyStart().catch(logFailure("start")),
    "hotkey:stop": () => void dictation.onHotkeyStop().catch(logFailure("stop")),
    "asr:result": (payload) => void dictation.onResult(payload).catch(logFailure("result")),
    "paste:last": () => void dictation.onPasteLast().catch(logFailure("paste last")),
  });
}

/** The overlay's dictation: its state and the operations of its buttons. */
export function useDictation(): UseDictation {
  const [dictation] = useState(() => new Dictation());
  const view = useSyncExternalStore(dictation.subscribe, dictation.getView);
  useEffect(() => listenToDictationEvents(dictation), [dictation]);

  const [operations] = useState(() => ({
    cancel: () => void dictation.cancel().catch(logFailure("cancel")),
    confirm: (translateTo: string | null, preset: string) =>
      void dictation.confirm(translateTo, preset).catch(logFailure("confirm")),
    setTranslateTo: (target: string | null) => dictation.setTranslateTo(target),
    setPolishPreset: (preset: string) => dictation.setPolishPreset(preset),
  }));
  return { ...view, ...operations };
}
