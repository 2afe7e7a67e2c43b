import { useEffect, useRef } from "react";
import { listen } from "@shared/bridge";

/**
 * Calls `handler` with the payload of each `event` while the view is shown.
 * A subscription that completes after the view has gone is released at once,
 * and the latest handler is the one called.
 */
export function useBackendEvent<T>(event: string, handler: (payload: T) => void): void {
  const latest = useRef(handler);
  latest.current = handler;

  useEffect(() => {
    let active = true;
    let stop: (() => void) | undefined;
    listen<T>(event, (e) => {
      if (active) latest.current(e.payload);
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
