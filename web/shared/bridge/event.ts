// Events between the backend and the pages: listen to one by name (once or
// until stopped), and send one to every window or to one window.
import { addEventSink, invoke } from "./core";

export interface BridgeEvent<T> {
  event: string;
  payload: T;
}

export type UnlistenFn = () => void;

type Handler = (event: BridgeEvent<unknown>) => void;

const handlers = new Map<string, Map<number, Handler>>();

addEventSink((event, payload) => {
  const forEvent = handlers.get(event);
  if (!forEvent) return;
  for (const handler of [...forEvent.values()]) {
    try {
      handler({ event, payload });
    } catch (error) {
      console.error(`bridge: a listener of ${event} failed:`, error);
    }
  }
});

/** Drops every handler without telling the shell (the fake bridge, between tests). */
export function forgetAllListeners(): void {
  handlers.clear();
}

function forget(event: string, id: number): void {
  const forEvent = handlers.get(event);
  if (!forEvent?.delete(id)) return;
  if (forEvent.size === 0) handlers.delete(event);
  invoke("plugin:event|unlisten", { event, eventId: id }).catch(() => {});
}

/** Calls `handler` for each `event` until the returned function is called. */
export async function listen<T>(event: string, handler: (e: BridgeEvent<T>) => void): Promise<UnlistenFn> {
  const id = await invoke<number>("plugin:event|listen", { event });
  let forEvent = handlers.get(event);
  if (!forEvent) handlers.set(event, (forEvent = new Map()));
  forEvent.set(id, handler as Handler);
  return () => forget(event, id);
}

/** Like `listen`, for the first `event` only. */
export async function once<T>(event: string, handler: (e: BridgeEvent<T>) => void): Promise<UnlistenFn> {
  let stop: UnlistenFn | undefined;
  let fired = false;
  stop = await listen<T>(event, (e) => {
    if (fired) return;
    fired = true;
    stop?.();
    handler(e);
  });
  return stop;
}

/** Sends `event` to every window. */
export async function emit(event: string, payload?: unknown): Promise<void> {
  await invoke("plugin:event|emit", { event, payload: payload ?? null });
}

/** Sends `event` to the window labelled `target` only. */
export async function emitTo(target: string, event: string, payload?: unknown): Promise<void> {
  await invoke("plugin:event|emit_to", { target, event, payload: payload ?? null });
}
