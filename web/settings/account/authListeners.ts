// One set of callbacks for the whole page, told whenever the sign-in
// changes, so every view that shows it reloads together.

type Listener = () => void;

const listeners = new Set<Listener>();

/** Adds a callback; the returned function removes it. */
export function subscribeAuthChange(listener: Listener): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

/** Calls every callback, in the order of subscription, without waiting for any. */
export function notifyAuthChange(): void {
  for (const listener of [...listeners]) listener();
}
