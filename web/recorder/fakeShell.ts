// The desktop shell as the recorder page's tests see it: every command (and
// whatever else a test notes, such as tones) lands in one timeline, in the
// order the page made them, with the fake clock's time; console lines are
// collected. Built on the fake bridge, with fake timers.
import { vi } from "vitest";
import { installFakeBridge, type FakeBridge } from "@shared/bridge/fake";
import type { AsrEvent } from "@shared/backend";

const READ_CLIPBOARD = "plugin:clipboard-manager|read_text";
const WRITE_CLIPBOARD = "plugin:clipboard-manager|write_text";

/** Every command the recorder page invokes, answered with null unless a test says otherwise. */
const COMMANDS = [
  "reset_hotkey_state", "show_recorder", "hide_recorder", "resize_recorder", "start_recording",
  "stop_recording", "cancel_recording", "set_dictate_options", "polish_text", "save_history",
  "simulate_paste", "get_history", "get_settings", "set_setting", "update_tray_language",
  READ_CLIPBOARD, WRITE_CLIPBOARD,
];

export type Answer = (args: Record<string, unknown>) => unknown;

/** An answer that rejects with an application error. */
export const fails =
  (message: string): Answer =>
  () => {
    throw { message };
  };

export interface Deferred {
  resolve(value?: unknown): void;
  reject(error: unknown): void;
}

function describeCall(command: string, args: Record<string, unknown>): string {
  if (command === READ_CLIPBOARD) return "read clipboard";
  if (command === WRITE_CLIPBOARD) return `write clipboard ${JSON.stringify(args.text)}`;
  return Object.keys(args).length > 0 ? `${command} ${JSON.stringify(args)}` : command;
}

function consoleLine(parts: unknown[]): string {
  return parts.map((part) => (typeof part === "string" ? part : JSON.stringify(part))).join(" ");
}

export const textResult = (text: string, more: Partial<AsrEvent> = {}): AsrEvent => ({
  text,
  raw_text: text,
  needs_polish: false,
  is_final: true,
  audio_duration_secs: 1,
  ...more,
});

export class FakeShell {
  readonly bridge: FakeBridge;
  /** Commands and notes, e.g. "start tone", "set_dictate_options {...}", "write clipboard \"Hi\"". */
  timeline: string[] = [];
  /** The fake clock's time of each timeline entry. */
  times: number[] = [];
  /** What the page wrote to the console. */
  lines: string[] = [];
  private readonly answers = new Map<string, Answer>();

  constructor() {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date"] });
    vi.setSystemTime(0);
    this.bridge = installFakeBridge({ windowLabel: "recorder" });
    for (const command of COMMANDS) {
      this.bridge.handle(command, (args) => {
        this.note(describeCall(command, args));
        const answer = this.answers.get(command);
        return answer ? answer(args) : command === READ_CLIPBOARD ? "old clipboard" : null;
      });
    }
    for (const method of ["log", "error", "warn"] as const) {
      vi.spyOn(console, method).mockImplementation((...parts: unknown[]) => void this.lines.push(consoleLine(parts)));
    }
  }

  note(entry: string): void {
    this.timeline.push(entry);
    this.times.push(Date.now());
  }

  /** The timeline entries of one command. */
  callsOf(command: string): string[] {
    return this.timeline.filter((entry) => entry === command || entry.startsWith(`${command} `));
  }

  answer(command: string, answer: Answer): void {
    this.answers.set(command, answer);
  }

  /** Holds the answers of `command` until the test settles them. */
  defer(command: string): Deferred {
    let settle!: Deferred;
    const pending = new Promise((resolve, reject) => (settle = { resolve, reject }));
    this.answer(command, () => pending);
    return settle;
  }

  /** Lets every pending answer and step run, without moving the clock. */
  async settle(): Promise<void> {
    await new Promise((wake) => setImmediate(wake));
  }

  async advance(ms: number): Promise<void> {
    await vi.advanceTimersByTimeAsync(ms);
    await this.settle();
  }

  async emit(event: string, payload?: unknown): Promise<void> {
    this.bridge.emit(event, payload);
    await this.settle();
  }

  forget(): void {
    this.timeline = [];
    this.times = [];
    this.lines = [];
  }

  dispose(): void {
    this.bridge.uninstall();
    vi.useRealTimers();
    vi.restoreAllMocks();
  }
}
