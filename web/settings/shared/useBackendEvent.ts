import { useEffect, useRef } from "react";
import { onBackendEvent, type BackendEvent, type BackendEvents } from "@shared/backend";

/**
 * Calls `handler` with the payload of each `event` while the view is shown.
 * A subscription that completes after the view has gone is released at once,
 * and the latest handler is the one called.
 */
export function useBackendEvent<E extends BackendEvent>(event: E, handler: (payload: BackendEvents[E]) => void): void {
  const latest = useRef(handler);
  latest.current = handler;

  useEffect(() => {
    let active = true;
    let stop: (() => void) | undefined;
    onBackendEvent(event, (payload) => {
      if (active) latest.current(payload);
    }).then(
      (unlisten) => {
        if (active) stop = unlisten;
        else unlisten();
      },
      () => {
        // Without the subscription the view simply never hears the event.
      },
    );
    return () => {
      active = false;
      stop?.();
    };
  }, [event]);
}
