import { useEffect, useRef } from "react";
import { listenWhileLive, type BackendEvent, type BackendEventHandlers, type BackendEvents } from "@shared/backend";

/**
 * Calls `handler` with the payload of each `event` while the view is shown;
 * the latest handler is the one called.
 */
export function useBackendEvent<E extends BackendEvent>(event: E, handler: (payload: BackendEvents[E]) => void): void {
  const latest = useRef(handler);
  latest.current = handler;

  useEffect(() => {
    const handlers = { [event]: (payload: BackendEvents[E]) => latest.current(payload) } as BackendEventHandlers;
    return listenWhileLive(handlers);
  }, [event]);
}
