// A fake desktop shell for page tests: it answers commands with scripted
// handlers, records every call in order, and delivers backend events and
// channel messages the way the real shell does (pushes first, then answers).
//
//   const bridge = installFakeBridge({ windowLabel: "recorder" });  // in beforeEach
//   bridge.handle("get_settings", () => ({ language: "auto" }));
//   bridge.handle("start_recording", fails("Already recording"));
//   const start = bridge.hold("start_recording");   // later: start.resolve(null)
//   bridge.emit("hotkey:start");
//   bridge.sendChannel(bridge.lastCall("download_model")!.args.onProgress, { event: "Complete" });
//
// Each call of `installFakeBridge` starts from nothing: no handlers, no calls,
// no listeners.
import { channelById, channelIdOf, type Channel } from "./core";
import { forgetAllListeners } from "./event";
import { deliverPush, deliveredCount, setLink, type Envelope } from "./transport";

/** A recorded call; channel arguments are the page's own `Channel` objects. */
export interface FakeCall {
  command: string;
  args: Record<string, unknown>;
}

/** Answers one command: its value resolves, anything it throws rejects as is. */
export type FakeHandler = (args: Record<string, unknown>, call: FakeCall) => unknown;

/** An answer that rejects with an application error, as the backend does. */
export const fails =
  (message: string): FakeHandler =>
  () => {
    throw { message };
  };

/** The calls of a held command, answered when the test says. */
export interface HeldCalls {
  /** Answers the calls waiting now with `value`; a later call waits again. */
  resolve(value?: unknown): void;
  /** Rejects the calls waiting now with `error` as is; a later call waits again. */
  reject(error: unknown): void;
}

export interface FakeBridge {
  /** Answers `command` with `handler` from now on (replacing an earlier one). */
  handle(command: string, handler: FakeHandler): void;
  /** Holds each call of `command` from now on until the test answers it. */
  hold(command: string): HeldCalls;
  /** Every call so far, in the order the page made them (event plumbing included). */
  readonly calls: readonly FakeCall[];
  /** The calls of one command, in order. */
  callsOf(command: string): FakeCall[];
  lastCall(command: string): FakeCall | undefined;
  /** The names of the commands called so far, in order, without the event plumbing. */
  commands(): string[];
  /** Delivers a backend event to the page's listeners. */
  emit(event: string, payload?: unknown): void;
  /** Sends one message over a channel that the page passed as an argument. */
  sendChannel(channel: unknown, message: unknown): void;
  /** The event names the page listens to now, with the number of listeners. */
  listeners(): Map<string, number>;
  /** Forgets handlers, calls and listeners. */
  reset(): void;
  /** Puts the real link back. */
  uninstall(): void;
}

export interface FakeBridgeOptions {
  /** The label of the window the page runs in (default "settings"). */
  windowLabel?: string;
  /** Sees each command of the page (not the event plumbing) as it is answered, before its handler runs. */
  onCall?: (call: FakeCall) => void;
}

const isEventPlumbing = (command: string) => command.startsWith("plugin:event|");

function withChannels(value: unknown): unknown {
  const id = channelIdOf(value);
  if (id !== undefined) return channelById(id) ?? value;
  if (Array.isArray(value)) return value.map(withChannels);
  if (typeof value === "object" && value !== null) {
    return Object.fromEntries(Object.entries(value).map(([key, item]) => [key, withChannels(item)]));
  }
  return value;
}

export function installFakeBridge(options: FakeBridgeOptions = {}): FakeBridge {
  const handlers = new Map<string, FakeHandler>();
  const calls: FakeCall[] = [];
  const listening = new Map<number, string>();
  let nextListenerId = 1;

  const push = (event: string, payload: unknown) => deliverPush({ kind: "event", event, payload: payload ?? null });

  // Event plumbing behaves as in the shell; page-to-page events loop back.
  const builtIn: Record<string, FakeHandler> = {
    "plugin:event|listen": (args) => {
      const id = nextListenerId++;
      listening.set(id, String(args.event));
      return id;
    },
    "plugin:event|unlisten": (args) => {
      listening.delete(Number(args.eventId));
      return null;
    },
    "plugin:event|emit": (args) => {
      push(String(args.event), args.payload);
      return null;
    },
    "plugin:event|emit_to": (args) => {
      if (args.target === (options.windowLabel ?? "settings")) push(String(args.event), args.payload);
      return null;
    },
  };

  const answer = async (message: string): Promise<Envelope> => {
    const parsed = JSON.parse(message) as { cmd: string; args?: Record<string, unknown> };
    const call: FakeCall = { command: parsed.cmd, args: withChannels(parsed.args ?? {}) as Record<string, unknown> };
    calls.push(call);
    await Promise.resolve();
    if (!isEventPlumbing(call.command)) options.onCall?.(call);
    const handler = handlers.get(call.command) ?? builtIn[call.command];
    try {
      if (!handler) throw `fake bridge: no handler for ${call.command}`;
      const value = await handler(call.args, call);
      return { ok: true, value: value === undefined ? null : value, seq: deliveredCount() };
    } catch (error) {
      return { ok: false, value: error, seq: deliveredCount() };
    }
  };

  const reset = () => {
    handlers.clear();
    calls.length = 0;
    listening.clear();
    forgetAllListeners();
    setLink(answer);
  };

  if (typeof window !== "undefined") window.__tarnwickWindowLabel = options.windowLabel ?? "settings";
  reset();

  return {
    handle: (command, handler) => void handlers.set(command, handler),
    hold(command) {
      const waiting: { resolve(value: unknown): void; reject(error: unknown): void }[] = [];
      handlers.set(command, () => new Promise((resolve, reject) => waiting.push({ resolve, reject })));
      return {
        resolve: (value) => waiting.splice(0).forEach((call) => call.resolve(value)),
        reject: (error) => waiting.splice(0).forEach((call) => call.reject(error)),
      };
    },
    calls,
    callsOf: (command) => calls.filter((call) => call.command === command),
    lastCall: (command) => calls.filter((call) => call.command === command).at(-1),
    commands: () => calls.map((call) => call.command).filter((command) => !isEventPlumbing(command)),
    emit: push,
    sendChannel(channel, message) {
      const id = (channel as Channel | undefined)?.id ?? channelIdOf(channel);
      if (id === undefined) throw new Error("fake bridge: not a channel");
      deliverPush({ kind: "channel", id, message });
    },
    listeners() {
      const counts = new Map<string, number>();
      for (const event of listening.values()) counts.set(event, (counts.get(event) ?? 0) + 1);
      return counts;
    },
    reset,
    uninstall() {
      forgetAllListeners();
      setLink(undefined);
    },
  };
}
