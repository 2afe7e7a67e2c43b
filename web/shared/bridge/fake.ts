// A fake desktop shell for page tests: it answers commands with scripted
// handlers, records every call in order, and delivers backend events and
// channel messages the way the real shell does (pushes first, then answers).
//
//   const bridge = installFakeBridge({ windowLabel: "recorder" });  // in beforeEach
//   bridge.handle("get_settings", () => ({ language: "auto" }));
//   bridge.handle("start_recording", () => { throw { message: "Already recording" }; });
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

export interface FakeBridge {
  /** Answers `command` with `handler` from now on (replacing an earlier one). */
  handle(command: string, handler: FakeHandler): void;
  /** Every call so far, in the order the page made them (event plumbing included). */
  readonly calls: readonly FakeCall[];
  /** The calls of one command, in order. */
  callsOf(command: string): FakeCall[];
  lastCall(command: string): FakeCall | undefined;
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
}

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
    calls,
    callsOf: (command) => calls.filter((call) => call.command === command),
    lastCall: (command) => calls.filter((call) => call.command === command).at(-1),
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
