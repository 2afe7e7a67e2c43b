// The dictation controller: the overlay's state, the handlers of the hotkey,
// result and paste-last events, the cancel and confirm buttons, and the order
// of the backend commands of one dictation.
//
// The handlers run in steps on the page's one event loop: while one waits for
// a command, other events are handled. So a dictation can never be left
// stuck, every step that waited checks that the state it assumed still holds
// before it changes anything; timers belong to the state entry that set them.
import {
  cancelRecording,
  getHistory,
  hideRecorder,
  polishText,
  rejectionText,
  resetHotkeyState,
  saveHistory,
  setDictateOptions,
  showRecorder,
  startRecording,
  stopRecording,
  type AsrEvent,
  type HistoryEntry,
} from "@shared/backend";
import { playStartTone, playStopTone } from "../feedback/tones";
import { DEFAULT_PRESET } from "../pickers/presets";
import { PasteQueue } from "./paste";

export type DictationState = "idle" | "recording" | "transcribing" | "done" | "error";

export interface DictationView {
  state: DictationState;
  /**
   * The error kind shown in `error` ("asr_failed", "not_signed_in",
   * "not_saved", "recording_not_saved" or another), else null.
   */
  error: string | null;
  /** Why, for an error that names its reason ("not_saved", "recording_not_saved"), else null. */
  errorReason: string | null;
  /** The length of the last recording in seconds, taken at its stop. */
  audioDuration: number;
}

/** The error kind of a text that could not be put on the clipboard: shown as the generic error. */
export const CLIPBOARD_WRITE_FAILED = "clipboard_write_failed";

const ERROR_SHOWN_MS = 4000;
const DONE_SHOWN_MS = 400;
const PASTE_WAIT_AFTER_DICTATION_MS = 50;
const PASTE_WAIT_FOR_PASTE_LAST_MS = 100;

type Command = () => Promise<unknown>;

/** Runs a command whose failure changes nothing. */
async function ignoringFailure(command: Command): Promise<void> {
  try {
    await command();
  } catch {
    // Nothing depends on it.
  }
}

/** Seconds with one decimal, as the perf lines write them. */
const seconds = (ms: number) => (ms / 1000).toFixed(1);
const characters = (text: string) => Array.from(text).length;

export class Dictation {
  private view: DictationView = { state: "idle", error: null, errorReason: null, audioDuration: 0 };
  /** Counts the state entries: a step that waited goes on only while its entry holds. */
  private entry = 0;
  /**
   * The operation that owns the dictation while it waits for the backend. A
   * hotkey event or button press that does not fit it is answered as one
   * that does not fit the state.
   */
  private pending: "start" | "stop" | "cancel" | null = null;
  /** A "hotkey:stop" that came while the start was pending: carried out once the recording runs. */
  private stopAfterStart = false;
  private recordingStartedAt = 0;
  private preset = DEFAULT_PRESET;
  private translateTo: string | null = null;
  /** The dictations' and paste-last's pastes, one at a time. */
  private readonly pastes = new PasteQueue();
  private readonly redraws = new Set<() => void>();

  /** For `useSyncExternalStore`: the redraw is called after every change of the view. */
  subscribe = (redraw: () => void): (() => void) => {
    this.redraws.add(redraw);
    return () => this.redraws.delete(redraw);
  };

  getView = (): DictationView => this.view;

  setPolishPreset(preset: string): void {
    this.preset = preset;
  }

  setTranslateTo(target: string | null): void {
    this.translateTo = target;
  }

  /** "hotkey:start": shows the overlay and starts the engine's recording. */
  async onHotkeyStart(): Promise<void> {
    if (this.view.state !== "idle" || this.pending) {
      await ignoringFailure(resetHotkeyState);
      return;
    }
    this.pending = "start";
    this.stopAfterStart = false;
    playStartTone();
    const idleEntry = this.entry;
    let failure: { error: unknown } | undefined;
    try {
      await showRecorder();
      await startRecording();
    } catch (error) {
      failure = { error };
    }
    this.pending = null;

    if (!this.holds(idleEntry)) {
      // A result of an earlier session moved the page on meanwhile. Nothing
      // shows this recording, so it must not run on unseen.
      if (!failure) await ignoringFailure(cancelRecording);
      await ignoringFailure(resetHotkeyState);
      return;
    }
    if (failure) {
      if (rejectionText(failure.error) === "not_signed_in") {
        this.showError("not_signed_in");
      } else {
        // "Already recording", "No model loaded…" and the like: the user
        // heard the tone and sees nothing.
        await ignoringFailure(hideRecorder);
        await ignoringFailure(resetHotkeyState);
      }
      return;
    }
    this.recordingStartedAt = Date.now();
    this.enter("recording");
    if (this.stopAfterStart) {
      this.stopAfterStart = false;
      await this.stop();
    }
  }

  /** "hotkey:stop": the shell has already cleared its hotkey flag at the press. */
  async onHotkeyStop(): Promise<void> {
    if (this.pending === "start") {
      this.stopAfterStart = true;
      return;
    }
    if (this.view.state !== "recording" || this.pending) {
      await ignoringFailure(resetHotkeyState);
      return;
    }
    await this.stop();
  }

  /** ✓: stops with the choices the overlay shows, then clears the shell's hotkey flag. */
  async confirm(translateTo: string | null, preset: string): Promise<void> {
    if (this.view.state !== "recording" || this.pending) return;
    this.translateTo = translateTo;
    this.preset = preset;
    if (await this.stop()) await ignoringFailure(resetHotkeyState);
  }

  /** ✕: drops the recording; the engine sends no result for it. */
  async cancel(): Promise<void> {
    if (this.pending === "cancel") return;
    this.pending = "cancel";
    if (this.view.state === "recording") await ignoringFailure(cancelRecording);
    await ignoringFailure(resetHotkeyState);
    await ignoringFailure(hideRecorder);
    this.pending = null;
    this.enter("idle");
  }

  /**
   * "asr:result", in whatever state the page is in. Any error kind shows the
   * error line, also one beyond the two the engine sends today. A result is
   * stored and pasted exactly when the engine says so (`store`): it kept the
   * recording for these, and for no other.
   */
  async onResult(event: AsrEvent): Promise<void> {
    if (event.error_kind) {
      this.showError(event.error_kind);
      return;
    }
    const arrivalEntry = this.entry;
    const text = typeof event.text === "string" ? event.text : "";
    if (event.store !== true) {
      if (await this.whileHolding(arrivalEntry, hideRecorder, resetHotkeyState)) this.enter("idle");
      return;
    }

    const arrivedAt = Date.now();
    const recordedFor = seconds(arrivedAt - this.recordingStartedAt);
    console.log(`[perf] Recording duration: ${recordedFor}s, chars: ${characters(text)}`);
    let finalText = text;
    // The row: a quit that takes a dictation over stores the same one in the
    // page's place (asr::row_stored_by_page in the backend).
    const rawText = event.raw_text ? event.raw_text : text;
    if (event.needs_polish) {
      const polishStartedAt = Date.now();
      try {
        const polished: unknown = await polishText(finalText, this.translateTo, this.preset);
        if (typeof polished === "string" && polished.trim() !== "") finalText = polished;
      } catch {
        // The text stays unpolished.
      }
      console.log(`[perf] Polish (local frontend): ${seconds(Date.now() - polishStartedAt)}s`);
    }

    // Not awaited: the paste does not wait for the database. Its failure, if
    // any, is the reason the dictation was not saved.
    const saveStartedAt = Date.now();
    const saveFailure: Promise<string | null> = saveHistory({
      rawText,
      polishedText: finalText === rawText ? null : finalText,
      audioPath: event.audio_file ?? null,
    }).then(
      () => null,
      (error) => {
        console.error("save history failed:", error);
        return rejectionText(error);
      },
    );
    console.log(`[perf] History save: ${Date.now() - saveStartedAt}ms`);

    const pasteStartedAt = Date.now();
    const onClipboard = await this.pastes.paste(finalText, PASTE_WAIT_AFTER_DICTATION_MS, "Auto-paste failed:");
    const endedAt = Date.now();
    console.log(`[perf] Paste + clipboard: ${seconds(endedAt - pasteStartedAt)}s`);
    console.log(
      `[perf] === Total end-to-end: ${seconds(endedAt - arrivedAt)}s ` +
        `(input: ${characters(text)} chars, output: ${characters(finalText)} chars) ===`,
    );

    // The text is pasted either way. A dictation missing from the history, or
    // kept there without its recording (a full disk, say), is told after the
    // paste, with the reason; the missing row first.
    const rowFailure = await saveFailure;
    // The view belongs to whatever moved the page on meanwhile.
    if (!this.holds(arrivalEntry)) return;
    if (!onClipboard) {
      // Nothing was pasted: the user is told so, not shown a finished dictation.
      this.showError(CLIPBOARD_WRITE_FAILED);
      return;
    }
    if (rowFailure !== null) {
      this.showError("not_saved", rowFailure);
      return;
    }
    if (event.archive_error) {
      this.showError("recording_not_saved", event.archive_error);
      return;
    }
    const doneEntry = this.enter("done");
    setTimeout(async () => {
      if (await this.whileHolding(doneEntry, hideRecorder)) this.enter("idle");
    }, DONE_SHOWN_MS);
  }

  /** "paste:last": pastes the newest history entry again, without touching the overlay. */
  async onPasteLast(): Promise<void> {
    let entries: HistoryEntry[] = [];
    try {
      entries = (await getHistory({ limit: 1 })) ?? [];
    } catch {
      // As an empty history.
    }
    const newest = entries[0];
    if (!newest) return;
    const text = newest.polished_text ? newest.polished_text : newest.raw_text;
    if (!text) return;
    await this.pastes.paste(text, PASTE_WAIT_FOR_PASTE_LAST_MS, "Paste last failed:");
  }

  /**
   * The stop steps shared by the hotkey and ✓. True when the engine took the
   * stop; its result then comes as "asr:result".
   */
  private async stop(): Promise<boolean> {
    this.pending = "stop";
    const recordingEntry = this.entry;
    await ignoringFailure(() => setDictateOptions(this.preset, this.translateTo));
    // ✕ or a result may have taken the dictation over meanwhile.
    const stillOurs = this.pending === "stop" && this.holds(recordingEntry);
    if (this.pending === "stop") this.pending = null;
    if (!stillOurs) return false;
    playStopTone();
    const transcribingEntry = this.enter("transcribing", {
      audioDuration: (Date.now() - this.recordingStartedAt) / 1000,
    });
    try {
      await stopRecording();
      return true;
    } catch {
      // A recording that did not stop sends no result: waiting for one
      // would leave the page in `transcribing` for good.
      if (await this.whileHolding(transcribingEntry, hideRecorder, resetHotkeyState)) this.enter("idle");
      return false;
    }
  }

  /** Shows the error line for 4 s, then hides the overlay and clears the shell's hotkey flag. */
  private showError(kind: string, reason: string | null = null): void {
    const errorEntry = this.enter("error", { error: kind, errorReason: reason });
    setTimeout(async () => {
      if (await this.whileHolding(errorEntry, hideRecorder, resetHotkeyState)) this.enter("idle");
    }, ERROR_SHOWN_MS);
  }

  private holds(entry: number): boolean {
    return this.entry === entry;
  }

  /**
   * Invokes the commands one after another while the state entered at
   * `entry` holds; true when it still holds after the last.
   */
  private async whileHolding(entry: number, ...commands: Command[]): Promise<boolean> {
    for (const command of commands) {
      if (!this.holds(entry)) return false;
      await ignoringFailure(command);
    }
    return this.holds(entry);
  }

  /**
   * Enters a state and returns its entry. The error kind and its reason are
   * kept only in `error`. Idle again is no new entry: a late empty result
   * must not undo a start that is pending.
   */
  private enter(state: DictationState, changes: Partial<DictationView> = {}): number {
    if (!(state === "idle" && this.view.state === "idle")) this.entry += 1;
    this.view = { ...this.view, error: null, errorReason: null, ...changes, state };
    for (const redraw of [...this.redraws]) redraw();
    return this.entry;
  }
}
