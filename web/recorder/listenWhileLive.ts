import { listen } from "@shared/bridge";

/**
 * Listens to backend events until the returned function is called. After
 * that the handlers never run again, and a subscription that completes late
 * is released at once: a view that has gone (or React's double mount of
 * effects) leaves no live handler behind.
 */
export function listenWhileLive(handlers: Record<string, (payload: unknown) => void>): () => void {
  let live = true;
  const releases: (() => void)[] = [];
  for (const [event, handler] of Object.entries(handlers)) {
    listen<unknown>(event, ({ payload }) => {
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
