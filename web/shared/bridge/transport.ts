// The one link between a page and the desktop shell. Every call goes out as a
// JSON text through the webview's script-message handler and comes back as an
// envelope; events and channel messages come in as numbered pushes. A reply is
// only handed on once every push sent before it has been delivered, so a
// command's progress messages and the events it caused always arrive first.
// Each call carries the token the shell gave this page (and no frame inside
// it); the token is taken once, when this module loads, and kept here.
//
// Page code never uses this module directly: it uses `invoke`, `Channel`,
// `listen` and the plugin wrappers. The fake bridge replaces the link below
// with `setLink` in page tests.

/** What the shell answers to one call. */
export interface Envelope {
  ok: boolean;
  value: unknown;
  /** The number of pushes the shell had sent to this page before the answer. */
  seq: number;
}

/** A push from the shell: an event, or one message of a progress channel. */
export type Push =
  | { kind: "event"; event: string; payload: unknown }
  | { kind: "channel"; id: number; message: unknown };

/** Sends one call; the shell answers it with an envelope. */
export type Link = (message: string) => Promise<Envelope>;

interface Receiver {
  push(seq: number, push: Push): void;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: Record<string, { postMessage(message: unknown): Promise<unknown> }> };
    /** Set by the shell before any script runs: the label of this page's window. */
    __tarnwickWindowLabel?: string;
    /** Where the shell delivers its pushes (installed by this module). */
    __tarnwickIpc?: { push(text: string): void };
    /** Set by the shell in its own top documents: hands out the page's token once. */
    __tarnwickTakeIpcToken?: () => string;
  }
}

/** The name of the shell's script-message handler. */
export const HANDLER_NAME = "tarnwick";

const nativeLink: Link = async (message) => {
  const handler = window.webkit?.messageHandlers?.[HANDLER_NAME];
  if (!handler) throw "the desktop shell is not available";
  return (await handler.postMessage(message)) as Envelope;
};

const token = typeof window !== "undefined" ? (window.__tarnwickTakeIpcToken?.() ?? "") : "";

/** One call as the shell reads it (throws when `args` cannot be written as JSON). */
export function callText(command: string, args: Record<string, unknown>): string {
  return JSON.stringify({ cmd: command, args, token });
}

/**
 * One call whose arguments are JSON text taken as it is: the tests of the real
 * program send what no page would (nesting, sizes, escapes JSON.stringify never writes).
 */
export function callTextWithArgsText(command: string, argsText: string): string {
  return `{"cmd":${JSON.stringify(command)},"args":${argsText},"token":${JSON.stringify(token)}}`;
}

let link: Link = nativeLink;
let receiver: Receiver | undefined;

// Pushes are numbered from 1 per page. Out-of-order arrivals wait here until
// the gap before them is filled; replies wait until their `seq` is reached.
let delivered = 0;
const early = new Map<number, Push>();
const waitingReplies: { seq: number; settle: () => void }[] = [];

function deliver(seq: number, push: Push): void {
  if (seq <= delivered) return;
  early.set(seq, push);
  for (let next = early.get(delivered + 1); next; next = early.get(delivered + 1)) {
    early.delete(delivered + 1);
    delivered += 1;
    try {
      receiver?.push(delivered, next);
    } catch (error) {
      console.error("bridge: a listener failed:", error);
    }
  }
  for (let i = 0; i < waitingReplies.length; ) {
    if (waitingReplies[i].seq <= delivered) {
      const [waiting] = waitingReplies.splice(i, 1);
      waiting.settle();
    } else {
      i += 1;
    }
  }
}

if (typeof window !== "undefined" && !window.__tarnwickIpc) {
  Object.defineProperty(window, "__tarnwickIpc", {
    value: Object.freeze({
      push(text: string) {
        const { seq, ...push } = JSON.parse(text) as Push & { seq: number };
        deliver(seq, push as Push);
      },
    }),
  });
}

/** Sends a call and settles with the shell's answer once the pushes before it are in. */
export async function call(message: string): Promise<unknown> {
  const envelope = await link(message);
  if (envelope.seq > delivered) {
    await new Promise<void>((settle) => waitingReplies.push({ seq: envelope.seq, settle }));
  }
  if (envelope.ok) return envelope.value;
  throw envelope.value;
}

/** Where pushes go (set once by the bridge core). */
export function setReceiver(next: Receiver): void {
  receiver = next;
}

/** Hands a push to the page as the shell would (used by the fake bridge). */
export function deliverPush(push: Push): void {
  deliver(delivered + 1, push);
}

/** Replaces the link to the shell (the fake bridge); `undefined` restores the real one. */
export function setLink(next: Link | undefined): void {
  link = next ?? nativeLink;
  delivered = 0;
  early.clear();
  waitingReplies.length = 0;
}

/** The number of pushes delivered so far (the fake bridge numbers its replies with it). */
export function deliveredCount(): number {
  return delivered;
}
