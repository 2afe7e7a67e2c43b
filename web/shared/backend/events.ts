// The events the backend sends to the pages, with their payloads.
import { listen, type UnlistenFn } from "@shared/bridge";
import type { AsrEvent } from "./types";

/** A tab of the settings window, as "navigate:tab" names it. */
export type SettingsTab = "settings" | "history" | "vocabulary" | "account" | "about";

/** Each event's name and payload. */
export interface BackendEvents {
  "hotkey:start": null;
  "hotkey:stop": null;
  "paste:last": null;
  /** The microphone's level, 0 to 1, every 50 ms while recording. */
  "audio:level": number;
  "asr:result": AsrEvent;
  "asr:error": string;
  /** To the settings window only. */
  "navigate:tab": SettingsTab;
  /** To the settings window only. */
  "updater:check": null;
  /**
   * To the settings window only: the user has left it (it lost the keyboard
   * focus or is no longer shown), and the shell has ended any hotkey capture.
   */
  "hotkey:capture-ended": null;
  /** Listened to by the settings tab; nothing sends it yet. */
  "accessibility:reset-needed": unknown;
}

export type BackendEvent = keyof BackendEvents;

/** Calls `handler` with the payload of each `event` until the returned function is called. */
export function onBackendEvent<E extends BackendEvent>(
  event: E,
  handler: (payload: BackendEvents[E]) => void,
): Promise<UnlistenFn> {
  return listen<BackendEvents[E]>(event, (e) => handler(e.payload));
}

/** A handler for each backend event listened to, by name. */
export type BackendEventHandlers = { [E in BackendEvent]?: (payload: BackendEvents[E]) => void };

/**
 * Listens to backend events until the returned function is called. After
 * that the handlers never run again, and a subscription that completes late
 * is released at once: a view that has gone (or React's double mount of
 * effects) leaves no live handler behind.
 */
export function listenWhileLive(handlers: BackendEventHandlers): () => void {
  let live = true;
  const releases: UnlistenFn[] = [];
  for (const [event, handler] of Object.entries(handlers) as [BackendEvent, (payload: unknown) => void][]) {
    onBackendEvent(event, (payload) => {
      if (live) handler(payload);
    }).then(
      (release) => (live ? releases.push(release) : release()),
      (error) => console.error(`listen ${event} failed:`, error),
    );
  }
  return () => {
    live = false;
    for (const release of releases.splice(0)) release();
  };
}
