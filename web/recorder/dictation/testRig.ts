// A dictation controller on a fake shell, for the tests of the dictation:
// every command and tone lands in one timeline, in the order the page made
// them, with the fake clock's time; console lines are collected.
import { vi } from "vitest";
import { installFakeBridge, type FakeBridge } from "@shared/bridge/fake";
import { Dictation, type AsrEvent, type DictationState } from "./Dictation";
import { listenToDictationEvents } from "./useDictation";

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

export class DictationRig {
  readonly bridge: FakeBridge;
  readonly dictation = new Dictation();
  /** Commands and tones, e.g. "start tone", "set_dictate_options {...}", "write clipboard \"Hi\"". */
  timeline: string[] = [];
  /** The fake clock's time of each timeline entry. */
  times: number[] = [];
  /** What the page wrote to the console. */
  lines: string[] = [];
  private readonly answers = new Map<string, Answer>();
  private release: () => void = () => {};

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

  /** Subscribes the controller to the events, as the overlay does. */
  async listen(): Promise<this> {
    this.release = listenToDictationEvents(this.dictation);
    await this.settle();
    return this;
  }

  stopListening(): void {
    this.release();
  }

  note(entry: string): void {
    this.timeline.push(entry);
    this.times.push(Date.now());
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

  get state(): DictationState {
    return this.dictation.getView().state;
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

  /** Brings the page to `state` the ordinary way, then forgets what that took. */
  async reach(state: DictationState): Promise<void> {
    if (state === "recording" || state === "transcribing" || state === "done") await this.emit("hotkey:start");
    if (state === "transcribing" || state === "done") await this.emit("hotkey:stop");
    if (state === "done") {
      await this.emit("asr:result", textResult("earlier text"));
      await this.advance(150);
    }
    if (state === "error") await this.emit("asr:result", { ...textResult(""), error_kind: "asr_failed" });
    if (this.state !== state) throw new Error(`the rig reached ${this.state}, not ${state}`);
    this.forget();
  }

  forget(): void {
    this.timeline = [];
    this.times = [];
    this.lines = [];
  }

  dispose(): void {
    this.release();
    this.bridge.uninstall();
    vi.useRealTimers();
    vi.restoreAllMocks();
  }
}
