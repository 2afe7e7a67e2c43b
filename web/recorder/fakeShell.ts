// The desktop shell as the recorder page's tests see it: the fake bridge
// (answers, held calls, events) with every command (and whatever else a test
// notes, such as tones) in one timeline, in the order the page made them,
// with the fake clock's time; console lines are collected. Runs on fake timers.
import { vi } from "vitest";
import { installFakeBridge, type FakeBridge, type FakeCall } from "@shared/bridge/fake";
import type { AsrEvent } from "@shared/backend";

export const KEEP_CLIPBOARD = "plugin:clipboard-manager|keep_text";
export const WRITE_CLIPBOARD = "plugin:clipboard-manager|write_text";
export const PUT_BACK_CLIPBOARD = "plugin:clipboard-manager|put_back_text";

/** The commands the recorder page invokes that answer null unless a test says otherwise. */
const NULL_COMMANDS = [
  "reset_hotkey_state", "show_recorder", "hide_recorder", "resize_recorder", "take_recorder_focus",
  "return_recorder_focus", "start_recording",
  "stop_recording", "cancel_recording", "set_dictate_options", "polish_text", "save_history",
  "simulate_paste", "get_history", "get_settings", "set_setting", "update_tray_language", WRITE_CLIPBOARD, KEEP_CLIPBOARD,
];

function describeCall({ command, args }: FakeCall): string {
  if (command === KEEP_CLIPBOARD) return "keep clipboard";
  if (command === WRITE_CLIPBOARD) return `write clipboard ${JSON.stringify(args.text)}`;
  if (command === PUT_BACK_CLIPBOARD) return "put back clipboard";
  return Object.keys(args).length > 0 ? `${command} ${JSON.stringify(args)}` : command;
}

function consoleLine(parts: unknown[]): string {
  return parts.map((part) => (typeof part === "string" ? part : JSON.stringify(part))).join(" ");
}

/** A result as the engine sends it: one with a text is stored. */
export const textResult = (text: string, more: Partial<AsrEvent> = {}): AsrEvent => ({
  text,
  raw_text: text,
  needs_polish: false,
  is_final: true,
  audio_duration_secs: 1,
  store: text !== "",
  ...more,
});

export class FakeShell {
  /** Answers (`handle`, `hold`), events and listeners, as on any page. */
  readonly bridge: FakeBridge;
  /** Commands and notes, e.g. "start tone", "set_dictate_options {...}", "write clipboard \"Hi\"". */
  timeline: string[] = [];
  /** The fake clock's time of each timeline entry. */
  times: number[] = [];
  /** What the page wrote to the console. */
  lines: string[] = [];

  constructor() {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date"] });
    vi.setSystemTime(0);
    this.bridge = installFakeBridge({ windowLabel: "recorder", onCall: (call) => this.note(describeCall(call)) });
    for (const command of NULL_COMMANDS) this.bridge.handle(command, () => null);
    this.bridge.handle(PUT_BACK_CLIPBOARD, () => true);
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
