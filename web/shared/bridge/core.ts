// Calling the backend: named commands with one argument object, and progress
// channels that a command reports through before it answers.
import { call, callText, setReceiver, type Push } from "./transport";

const CHANNEL_MARKER = "__tarnwickChannel";

let nextChannelId = 1;
const channels = new Map<number, Channel<never>>();
const eventSinks: ((event: string, payload: unknown) => void)[] = [];

setReceiver({
  push(_seq: number, push: Push) {
    if (push.kind === "channel") {
      channels.get(push.id)?.onmessage(push.message as never);
    } else {
      for (const sink of eventSinks) sink(push.event, push.payload);
    }
  },
});

/** The channel with this id, while the page holds it (used by the fake bridge). */
export function channelById(id: number): Channel<unknown> | undefined {
  return channels.get(id) as Channel<unknown> | undefined;
}

/** The channel id in an argument value that carries a channel, else undefined. */
export function channelIdOf(value: unknown): number | undefined {
  if (typeof value !== "object" || value === null) return undefined;
  const id = (value as Record<string, unknown>)[CHANNEL_MARKER];
  return typeof id === "number" ? id : undefined;
}

/** Receives the pushes of backend events (used by the event module). */
export function addEventSink(sink: (event: string, payload: unknown) => void): void {
  eventSinks.push(sink);
}

/**
 * A progress channel: pass it as an argument value, and the command's messages
 * arrive at `onmessage` in the order they were sent, all before its answer.
 */
export class Channel<T = unknown> {
  readonly id: number;
  onmessage: (message: T) => void = () => {};

  constructor(onmessage?: (message: T) => void) {
    this.id = nextChannelId++;
    if (onmessage) this.onmessage = onmessage;
    channels.set(this.id, this as Channel<never>);
  }

  /** How the channel travels as an argument value. */
  toJSON(): Record<string, number> {
    return { [CHANNEL_MARKER]: this.id };
  }
}

/**
 * Invokes a backend command. Resolves with its JSON answer; rejects with the
 * backend's rejection value as is: {message} for an application error, a bare
 * string for `write_prompt_file` and for the shell's own refusals.
 */
export function invoke<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  let message: string;
  try {
    message = callText(command, args);
  } catch (error) {
    return Promise.reject(`the arguments of ${command} cannot be sent: ${String(error)}`);
  }
  return call(message) as Promise<T>;
}
