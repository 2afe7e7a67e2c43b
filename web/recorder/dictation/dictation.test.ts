// The dictation controller on a fake shell: each handler as a table of
// (state, event, shell answers) → (commands and tones in order, state,
// console lines), then the races between handlers and the paste sequences.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { fails, type FakeHandler } from "@shared/bridge/fake";
import { FakeShell, KEEP_CLIPBOARD, PUT_BACK_CLIPBOARD, textResult, WRITE_CLIPBOARD } from "../fakeShell";
import { CLIPBOARD_WRITE_FAILED, Dictation, type DictationState } from "./Dictation";
import { listenToDictationEvents } from "./useDictation";

const tones = vi.hoisted(() => ({ note: (_tone: string) => {} }));
vi.mock("../feedback/tones", () => ({
  playStartTone: () => tones.note("start tone"),
  playStopTone: () => tones.note("stop tone"),
}));

/** A dictation controller listening to the fake shell's events. */
class DictationRig extends FakeShell {
  readonly dictation = new Dictation();
  private release: () => void = () => {};

  async listen(): Promise<void> {
    this.release = listenToDictationEvents(this.dictation);
    await this.settle();
  }

  stopListening(): void {
    this.release();
  }

  get state(): DictationState {
    return this.dictation.getView().state;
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

  override dispose(): void {
    this.release();
    super.dispose();
  }
}

let rig: DictationRig;
beforeEach(async () => {
  rig = new DictationRig();
  tones.note = (tone) => rig.note(tone);
  await rig.listen();
});
afterEach(() => rig.dispose());

const OPTIONS_REFINED = 'set_dictate_options {"polishPreset":"refined","translateTo":null}';
const STOP = [OPTIONS_REFINED, "stop tone", "stop_recording"];
const PASTE_OLD_BACK = ["keep clipboard", 'write clipboard "Hello"', "simulate_paste", "put back clipboard"];

interface Case {
  name: string;
  from: DictationState;
  answers?: Record<string, FakeHandler>;
  commands: string[];
  to: DictationState;
  lines?: string[];
}

async function runCase({ from, answers = {}, commands, to, lines = [] }: Case, act: () => Promise<void>) {
  await rig.reach(from);
  for (const [command, answer] of Object.entries(answers)) rig.bridge.handle(command, answer);
  await act();
  expect(rig.timeline).toEqual(commands);
  expect(rig.state).toBe(to);
  expect(rig.lines).toEqual(lines);
}

describe("start handler", () => {
  const cases: Case[] = [
    { name: "starts a recording", from: "idle", commands: ["start tone", "show_recorder", "start_recording"], to: "recording" },
    {
      name: "shows the sign-in error when the engine asks for it",
      from: "idle",
      answers: { start_recording: fails("not_signed_in") },
      commands: ["start tone", "show_recorder", "start_recording"],
      to: "error",
    },
    ...["Already recording", "No model loaded. Please load a model first or switch to cloud mode."].map(
      (message): Case => ({
        name: `returns to idle in silence on "${message}"`,
        from: "idle",
        answers: { start_recording: fails(message) },
        commands: ["start tone", "show_recorder", "start_recording", "hide_recorder", "reset_hotkey_state"],
        to: "idle",
      }),
    ),
    {
      name: "does not start the engine when the overlay cannot be shown",
      from: "idle",
      answers: { show_recorder: fails("no display") },
      commands: ["start tone", "show_recorder", "hide_recorder", "reset_hotkey_state"],
      to: "idle",
    },
    ...(["recording", "transcribing", "done", "error"] as const).map(
      (from): Case => ({ name: `only clears the hotkey flag in ${from}`, from, commands: ["reset_hotkey_state"], to: from }),
    ),
  ];
  it.each(cases)("$name", (c) => runCase(c, () => rig.emit("hotkey:start")));

  it("shows the sign-in error for 4 s, then hides the overlay and clears the hotkey flag", async () => {
    rig.bridge.handle("start_recording", fails("not_signed_in"));
    await rig.emit("hotkey:start");
    expect(rig.dictation.getView()).toMatchObject({ state: "error", error: "not_signed_in" });
    rig.forget();
    await rig.advance(3999);
    expect(rig.timeline).toEqual([]);
    await rig.advance(1);
    expect(rig.timeline).toEqual(["hide_recorder", "reset_hotkey_state"]);
    expect(rig.dictation.getView()).toMatchObject({ state: "idle", error: null });
  });

});

describe("stop handler", () => {
  const cases: Case[] = [
    { name: "stops the recording with the current choices", from: "recording", commands: STOP, to: "transcribing" },
    {
      name: "goes on when the options cannot be set",
      from: "recording",
      answers: { set_dictate_options: fails("poisoned lock: another task failed inside") },
      commands: STOP,
      to: "transcribing",
    },
    {
      name: "ends the dictation when the engine refuses the stop (no result will come)",
      from: "recording",
      answers: { stop_recording: fails("Not recording") },
      commands: [...STOP, "hide_recorder", "reset_hotkey_state"],
      to: "idle",
    },
    ...(["idle", "transcribing", "done", "error"] as const).map(
      (from): Case => ({ name: `only clears the hotkey flag in ${from}`, from, commands: ["reset_hotkey_state"], to: from }),
    ),
  ];
  it.each(cases)("$name", (c) => runCase(c, () => rig.emit("hotkey:stop")));

  it("measures the recording from the start's answer to the stop", async () => {
    await rig.emit("hotkey:start");
    await rig.advance(2500);
    await rig.emit("hotkey:stop");
    expect(rig.dictation.getView().audioDuration).toBe(2.5);
  });
});

describe("confirm and cancel", () => {
  const cases: (Case & { press: () => Promise<void> })[] = [
    {
      name: "✓ stops with the overlay's choices, then clears the hotkey flag",
      from: "recording",
      press: () => rig.dictation.confirm("Deutsch", "faithful"),
      commands: ['set_dictate_options {"polishPreset":"faithful","translateTo":"Deutsch"}', "stop tone", "stop_recording", "reset_hotkey_state"],
      to: "transcribing",
    },
    {
      name: "✓ whose stop is refused ends the dictation once",
      from: "recording",
      answers: { stop_recording: fails("Not recording") },
      press: () => rig.dictation.confirm(null, "refined"),
      commands: [...STOP, "hide_recorder", "reset_hotkey_state"],
      to: "idle",
    },
    ...(["idle", "transcribing", "done", "error"] as const).map((from) => ({
      name: `✓ does nothing in ${from}`,
      from,
      press: () => rig.dictation.confirm(null, "refined"),
      commands: [],
      to: from,
    })),
    {
      name: "✕ cancels the recording without a tone",
      from: "recording",
      press: () => rig.dictation.cancel(),
      commands: ["cancel_recording", "reset_hotkey_state", "hide_recorder"],
      to: "idle",
    },
    {
      name: "✕ whose cancel fails still ends the dictation",
      from: "recording",
      answers: { cancel_recording: fails("poisoned lock: another task failed inside") },
      press: () => rig.dictation.cancel(),
      commands: ["cancel_recording", "reset_hotkey_state", "hide_recorder"],
      to: "idle",
    },
  ];
  it.each(cases)("$name", (c) => runCase(c, c.press));

  it("after a ✓ and its paste, the next press of the hotkey starts a new dictation", async () => {
    await rig.reach("recording");
    await rig.dictation.confirm(null, "refined");
    await rig.emit("asr:result", textResult("Hello"));
    await rig.advance(150 + 400);
    expect(rig.state).toBe("idle");
    rig.forget();
    await rig.emit("hotkey:start");
    expect(rig.timeline).toEqual(["start tone", "show_recorder", "start_recording"]);
  });
});

describe("result handler", () => {
  const perfLines = (polished = false, input = 5, output = input) => [
    `[perf] Recording duration: 0.0s, chars: ${input}`,
    ...(polished ? ["[perf] Polish (local frontend): 0.0s"] : []),
    "[perf] History save: 0ms",
    "[perf] Paste + clipboard: 0.1s",
    `[perf] === Total end-to-end: 0.1s (input: ${input} chars, output: ${output} chars) ===`,
  ];
  const save = (rawText: string, polishedText: string | null, audioPath: string | null = null) =>
    `save_history ${JSON.stringify({ rawText, polishedText, audioPath })}`;
  const polish = (text: string) =>
    `polish_text ${JSON.stringify({ text, translateTo: null, polishPreset: "refined" })}`;

  const cases: (Case & { result: object; after?: number })[] = [
    {
      name: "stores and pastes the text, then shows done",
      from: "transcribing",
      result: textResult("Hello", { raw_text: "hello", audio_file: "1700000000000.opus" }),
      commands: [save("hello", "Hello", "1700000000000.opus"), ...PASTE_OLD_BACK],
      to: "done",
      lines: perfLines(),
    },
    {
      name: "stores no polished text when it equals the raw text",
      from: "transcribing",
      result: textResult("Hello"),
      commands: [save("Hello", null), ...PASTE_OLD_BACK],
      to: "done",
      lines: perfLines(),
    },
    {
      // The service's text of a raw transcript that the filter emptied ("thank you").
      name: "takes the text as raw text when the raw text is empty, with its recording",
      from: "transcribing",
      result: textResult("Hello", { raw_text: "", audio_file: "1700000000000.opus" }),
      commands: [save("Hello", null, "1700000000000.opus"), ...PASTE_OLD_BACK],
      to: "done",
      lines: perfLines(),
    },
    {
      name: "polishes a text that needs it",
      from: "transcribing",
      answers: { polish_text: () => "Hello." },
      result: textResult("Hello", { needs_polish: true }),
      commands: [polish("Hello"), save("Hello", "Hello."), "keep clipboard", 'write clipboard "Hello."', "simulate_paste", "put back clipboard"],
      to: "done",
      lines: perfLines(true, 5, 6),
    },
    ...([["a blank", () => "  \n"], ["a failed", fails("Polish model not downloaded")]] as const).map(
      ([kind, answer]) => ({
        name: `keeps the text after ${kind} polish`,
        from: "transcribing" as const,
        answers: { polish_text: answer },
        result: textResult("Hello", { needs_polish: true }),
        commands: [polish("Hello"), save("Hello", null), ...PASTE_OLD_BACK],
        to: "done" as const,
        lines: perfLines(true),
      }),
    ),
    {
      name: "goes on with the paste when the history cannot be written, then says so",
      from: "transcribing",
      answers: { save_history: fails("database is locked") },
      result: textResult("Hello"),
      commands: [save("Hello", null), ...PASTE_OLD_BACK],
      to: "error",
      lines: [...perfLines().slice(0, 2), 'save history failed: {"message":"database is locked"}', ...perfLines().slice(2)],
    },
    ...(["transcribing", "recording"] as const).map((from) => ({
      name: `hides the overlay at once for an empty text in ${from}`,
      from,
      result: textResult(""),
      commands: ["hide_recorder", "reset_hotkey_state"],
      to: "idle" as const,
    })),
    {
      // The engine decides what is stored (and kept its recording for that alone).
      name: "neither stores nor pastes a result the engine does not store",
      from: "transcribing",
      result: textResult("Hello", { store: false }),
      commands: ["hide_recorder", "reset_hotkey_state"],
      to: "idle",
    },
    ...(["transcribing", "recording", "idle"] as const).map((from) => ({
      name: `shows a failure in ${from}`,
      from,
      result: { ...textResult(""), error_kind: "asr_failed" },
      commands: [],
      to: "error" as const,
    })),
  ];
  it.each(cases)("$name", (c) =>
    runCase(c, async () => {
      await rig.emit("asr:result", c.result);
      await rig.advance(150);
    }),
  );

  it("waits 50 ms before the paste and 100 ms from its answer to the write-back, and hides 400 ms after the paste keys", async () => {
    await rig.reach("transcribing");
    await rig.emit("asr:result", textResult("Hello"));
    await rig.advance(1000);
    expect(rig.timeline.slice(1).map((entry, i) => [entry, rig.times[i + 1]])).toEqual([
      ["keep clipboard", 0],
      ['write clipboard "Hello"', 0],
      ["simulate_paste", 50],
      ["put back clipboard", 150],
      ["hide_recorder", 450],
    ]);
    expect(rig.state).toBe("idle");
  });

  it("counts the recording from the start's answer to the result's arrival", async () => {
    await rig.emit("hotkey:start");
    await rig.advance(3000);
    await rig.emit("hotkey:stop");
    await rig.advance(1200);
    await rig.emit("asr:result", textResult("日本語です"));
    expect(rig.lines[0]).toBe("[perf] Recording duration: 4.2s, chars: 5");
  });

  // A full disk: the text is pasted, then the user hears that the dictation
  // is missing from the history, or is there without its recording, and why.
  const noRoom = "/home/ana/.tarnwick/audio: No space left on device (os error 28)";
  it.each([
    ["its history row", { save_history: fails("database or disk is full") }, {}, "not_saved", "database or disk is full"],
    ["its recording", {}, { archive_error: noRoom }, "recording_not_saved", noRoom],
    [
      "either (the row's reason first)",
      { save_history: fails("database or disk is full") },
      { archive_error: noRoom },
      "not_saved",
      "database or disk is full",
    ],
  ] as const)("pastes a dictation without %s, then says for 4 s what was not saved", async (_, answers, more, error, reason) => {
    await rig.reach("transcribing");
    for (const [command, answer] of Object.entries(answers)) rig.bridge.handle(command, answer);
    await rig.emit("asr:result", textResult("Hello", more));
    await rig.advance(150);
    expect(rig.timeline.slice(1)).toEqual(PASTE_OLD_BACK);
    expect(rig.dictation.getView()).toMatchObject({ state: "error", error, errorReason: reason });
    rig.forget();
    // Shown from the paste keys on, 50 ms in.
    await rig.advance(3899);
    expect(rig.timeline).toEqual([]);
    await rig.advance(1);
    expect(rig.timeline).toEqual(["hide_recorder", "reset_hotkey_state"]);
    expect(rig.dictation.getView()).toMatchObject({ state: "idle", error: null, errorReason: null });
  });

  it.each([
    ["asr_failed", "asr_failed"],
    ["not_signed_in", "not_signed_in"],
    ["microphone_unavailable", "microphone_unavailable"],
    ["quota_exceeded", "quota_exceeded"],
  ])("shows the error kind %s for 4 s, then hides and clears the hotkey flag", async (kind, shown) => {
    await rig.reach("transcribing");
    await rig.emit("asr:result", { ...textResult(""), error_kind: kind });
    expect(rig.dictation.getView()).toMatchObject({ state: "error", error: shown });
    await rig.advance(3999);
    expect(rig.timeline).toEqual([]);
    await rig.advance(1);
    expect(rig.timeline).toEqual(["hide_recorder", "reset_hotkey_state"]);
    expect(rig.dictation.getView()).toMatchObject({ state: "idle", error: null });
  });
});

describe("paste sequence and the clipboard", () => {
  // The user's text stays in the shell, which says itself why it kept none
  // (an owner that did not answer in time): the paste goes on either way.
  it.each([
    ["kept", () => null],
    ["not kept", fails("the program that holds the clipboard did not answer within 2000 ms")],
  ] as const)("pastes and has the user's text put back when the shell %s it", async (_what, keep) => {
    await rig.reach("transcribing");
    rig.bridge.handle(KEEP_CLIPBOARD, keep);
    await rig.emit("asr:result", textResult("Hello"));
    await rig.advance(150);
    expect(rig.timeline.slice(1)).toEqual(PASTE_OLD_BACK);
    expect(rig.state).toBe("done");
  });

  it("pastes and writes back on time while the history's save still waits (another program writing)", async () => {
    await rig.reach("transcribing");
    const saving = rig.bridge.hold("save_history");
    await rig.emit("asr:result", textResult("Hello"));
    await rig.advance(150);
    expect(rig.timeline.slice(1)).toEqual(PASTE_OLD_BACK);
    expect(rig.times.slice(1)).toEqual([0, 0, 50, 150]);
    expect(rig.state).toBe("transcribing");
    saving.resolve(7);
    await rig.settle();
    expect(rig.state).toBe("done");
  });

  it("writes the earlier text back 100 ms after a failed paste, and says so", async () => {
    await rig.reach("transcribing");
    rig.bridge.handle("simulate_paste", fails("Failed to create key-down event"));
    await rig.emit("asr:result", textResult("Hello"));
    await rig.advance(150);
    expect(rig.timeline.slice(-2)).toEqual(["simulate_paste", "put back clipboard"]);
    expect(rig.times.slice(-2)).toEqual([50, 150]);
    expect(rig.lines).toContain('Auto-paste failed: {"message":"Failed to create key-down event"}');
    expect(rig.state).toBe("done");
  });

  it("never pastes the old clipboard when the text cannot be put on it: the generic error for 4 s, then idle", async () => {
    await rig.reach("transcribing");
    rig.bridge.handle(WRITE_CLIPBOARD, fails("clipboard refused"));
    await rig.emit("asr:result", textResult("Hello"));
    expect(rig.dictation.getView()).toMatchObject({ state: "error", error: CLIPBOARD_WRITE_FAILED });
    await rig.advance(3999);
    expect(rig.timeline).toEqual([
      'save_history {"rawText":"Hello","polishedText":null,"audioPath":null}',
      "keep clipboard",
      'write clipboard "Hello"',
    ]);
    await rig.advance(1);
    expect(rig.timeline.slice(3)).toEqual(["hide_recorder", "reset_hotkey_state"]);
    expect(rig.lines).toContain('Auto-paste failed: {"message":"clipboard refused"}');
    expect(rig.state).toBe("idle");
  });
});

describe("paste-last", () => {
  const entry = (raw_text: string, polished_text: string | null) => () => [
    { id: 7, raw_text, polished_text, language: null, duration_ms: null, source_app: "", audio_path: null, created_at: "2026-01-01 10:00:00" },
  ];
  const pasted = (text: string) => [
    'get_history {"limit":1}',
    "keep clipboard",
    `write clipboard ${JSON.stringify(text)}`,
    "simulate_paste",
    "put back clipboard",
  ];

  const cases: [string, FakeHandler, string[]][] = [
    ["an empty history does nothing", () => [], ['get_history {"limit":1}']],
    ["an unreadable history does nothing", fails("database is locked"), ['get_history {"limit":1}']],
    ["pastes the polished text", entry("hello", "Hello."), pasted("Hello.")],
    ["pastes the raw text when there is no polished text", entry("hello", null), pasted("hello")],
    ["pastes the raw text when the polished text is empty", entry("hello", ""), pasted("hello")],
    ["an entry with no text does nothing", entry("", ""), ['get_history {"limit":1}']],
  ];
  it.each(cases)("%s", async (_name, history, commands) => {
    rig.bridge.handle("get_history", history);
    await rig.emit("paste:last");
    await rig.advance(200);
    expect(rig.timeline).toEqual(commands);
    expect(rig.state).toBe("idle");
  });

  it("waits 100 ms before the paste and 100 ms from its answer to the write-back", async () => {
    rig.bridge.handle("get_history", entry("hello", null));
    await rig.emit("paste:last");
    await rig.advance(200);
    expect(rig.times.slice(-3)).toEqual([0, 100, 200]);
  });

  it("pastes nothing and writes nothing back when the text cannot be put on the clipboard", async () => {
    rig.bridge.handle("get_history", entry("hello", null));
    rig.bridge.handle(WRITE_CLIPBOARD, fails("clipboard refused"));
    await rig.emit("paste:last");
    await rig.advance(200);
    expect(rig.timeline).toEqual(pasted("hello").slice(0, 3));
    expect(rig.lines).toEqual(['Paste last failed: {"message":"clipboard refused"}']);
  });

  it("says so when the paste fails, and still writes the earlier text back", async () => {
    rig.bridge.handle("get_history", entry("hello", null));
    rig.bridge.handle("simulate_paste", fails("Failed to create key-up event"));
    await rig.emit("paste:last");
    await rig.advance(200);
    expect(rig.timeline).toEqual(pasted("hello"));
    expect(rig.lines).toEqual(['Paste last failed: {"message":"Failed to create key-up event"}']);
  });

  it("during a recording pastes without touching the overlay or the recording", async () => {
    await rig.reach("recording");
    rig.bridge.handle("get_history", entry("hello", null));
    await rig.emit("paste:last");
    await rig.advance(200);
    expect(rig.timeline).toEqual(pasted("hello"));
    expect(rig.state).toBe("recording");
  });
});

describe("races", () => {
  it.each(["before", "after"])(
    "✕ while the stop waits for set_dictate_options wins, whether the options answer %s the cancel ends",
    async (when) => {
      await rig.reach("recording");
      const options = rig.bridge.hold("set_dictate_options");
      const cancelling = rig.bridge.hold("cancel_recording");
      await rig.emit("hotkey:stop");
      const cancel = rig.dictation.cancel();
      await rig.settle();
      if (when === "before") {
        options.resolve(null);
        await rig.settle();
        cancelling.resolve(null);
      } else {
        cancelling.resolve(null);
        await cancel;
        options.resolve(null);
      }
      await cancel;
      await rig.advance(5000);
      expect(rig.timeline).toEqual([OPTIONS_REFINED, "cancel_recording", "reset_hotkey_state", "hide_recorder"]);
      expect(rig.state).toBe("idle");
    },
  );

  it("after a refused stop the next press starts a new dictation", async () => {
    await rig.reach("recording");
    rig.bridge.handle("stop_recording", fails("Not recording"));
    await rig.emit("hotkey:stop");
    expect(rig.state).toBe("idle");
    rig.bridge.handle("stop_recording", () => null);
    rig.forget();
    await rig.emit("hotkey:start");
    expect(rig.timeline).toEqual(["start tone", "show_recorder", "start_recording"]);
    expect(rig.state).toBe("recording");
  });

  it("a failure that arrives while recording (the microphone never opened) ends in idle with the hotkey usable", async () => {
    await rig.reach("recording");
    await rig.emit("asr:result", { ...textResult(""), error_kind: "asr_failed" });
    // The press that meant to stop finds the error shown.
    await rig.emit("hotkey:stop");
    await rig.advance(4000);
    expect(rig.timeline).toEqual(["reset_hotkey_state", "hide_recorder", "reset_hotkey_state"]);
    expect(rig.state).toBe("idle");
    rig.forget();
    await rig.emit("hotkey:start");
    expect(rig.state).toBe("recording");
  });

  it("a result that arrives while the stop waits for set_dictate_options takes the dictation over", async () => {
    await rig.reach("recording");
    const options = rig.bridge.hold("set_dictate_options");
    await rig.emit("hotkey:stop");
    await rig.emit("asr:result", { ...textResult(""), error_kind: "asr_failed" });
    options.resolve(null);
    await rig.settle();
    expect(rig.timeline).toEqual([OPTIONS_REFINED]);
    expect(rig.state).toBe("error");
  });

  describe("a stop pressed while the start is still pending", () => {
    it("is carried out once the recording runs", async () => {
      const start = rig.bridge.hold("start_recording");
      await rig.emit("hotkey:start");
      await rig.emit("hotkey:stop");
      expect(rig.timeline).toEqual(["start tone", "show_recorder", "start_recording"]);
      start.resolve(null);
      await rig.settle();
      expect(rig.timeline.slice(3)).toEqual(STOP);
      expect(rig.state).toBe("transcribing");
    });

    it("is dropped when the start fails", async () => {
      const start = rig.bridge.hold("start_recording");
      await rig.emit("hotkey:start");
      await rig.emit("hotkey:stop");
      start.reject({ message: "Already recording" });
      await rig.settle();
      expect(rig.timeline.slice(3)).toEqual(["hide_recorder", "reset_hotkey_state"]);
      expect(rig.state).toBe("idle");
    });

    it("a second start press meanwhile is answered with a reset only", async () => {
      const start = rig.bridge.hold("start_recording");
      await rig.emit("hotkey:start");
      await rig.emit("hotkey:start");
      start.resolve(null);
      await rig.settle();
      expect(rig.timeline).toEqual(["start tone", "show_recorder", "start_recording", "reset_hotkey_state"]);
      expect(rig.state).toBe("recording");
    });
  });

  it("a start whose view was taken over meanwhile does not leave the engine recording unseen", async () => {
    const start = rig.bridge.hold("start_recording");
    await rig.emit("hotkey:start");
    await rig.emit("asr:result", { ...textResult(""), error_kind: "asr_failed" });
    start.resolve(null);
    await rig.settle();
    expect(rig.timeline.slice(3)).toEqual(["cancel_recording", "reset_hotkey_state"]);
    expect(rig.state).toBe("error");
  });

  it("a late empty result does not undo a start that is pending", async () => {
    const start = rig.bridge.hold("start_recording");
    await rig.emit("hotkey:start");
    await rig.emit("asr:result", textResult(""));
    start.resolve(null);
    await rig.settle();
    expect(rig.state).toBe("recording");
  });

  describe("timers belong to the state entry that set them", () => {
    it("an earlier error's timer does not end a later error early", async () => {
      await rig.emit("asr:result", { ...textResult(""), error_kind: "asr_failed" });
      await rig.advance(3000);
      await rig.emit("asr:result", { ...textResult(""), error_kind: "not_signed_in" });
      await rig.advance(1000);
      expect(rig.dictation.getView()).toMatchObject({ state: "error", error: "not_signed_in" });
      expect(rig.timeline).toEqual([]);
      await rig.advance(3000);
      expect(rig.timeline).toEqual(["hide_recorder", "reset_hotkey_state"]);
      expect(rig.state).toBe("idle");
    });

    it("the done timer does not hide an error shown after it", async () => {
      await rig.reach("done");
      await rig.advance(100);
      await rig.emit("asr:result", { ...textResult(""), error_kind: "asr_failed" });
      await rig.advance(300);
      expect(rig.timeline).toEqual([]);
      expect(rig.state).toBe("error");
    });

    it("the error timer stops at a new failure that arrives while it hides the overlay", async () => {
      await rig.reach("error");
      const hide = rig.bridge.hold("hide_recorder");
      await rig.advance(4000);
      await rig.emit("asr:result", { ...textResult(""), error_kind: "not_signed_in" });
      hide.resolve(null);
      await rig.settle();
      expect(rig.timeline).toEqual(["hide_recorder"]);
      expect(rig.dictation.getView()).toMatchObject({ state: "error", error: "not_signed_in" });
    });
  });

  it("a result pasted after its dictation was ended elsewhere leaves the new state alone", async () => {
    await rig.reach("transcribing");
    const polished = rig.bridge.hold("polish_text");
    await rig.emit("asr:result", textResult("Hello", { needs_polish: true }));
    await rig.emit("asr:result", { ...textResult(""), error_kind: "asr_failed" });
    polished.resolve("Hello.");
    await rig.advance(150);
    expect(rig.timeline).toContain("simulate_paste");
    expect(rig.state).toBe("error");
    await rig.advance(400);
    expect(rig.state).toBe("error");
  });
});

// Key bounces and impatient presses: pastes that come close together, on a
// clipboard that keeps what was written last.
describe("pastes that overlap", () => {
  const USERS_TEXT = "the user's own text";
  let clipboard: string;
  /** What each paste keystroke inserted: the clipboard's text at that moment. */
  let inserted: string[];
  // The shell's kept text: put back only while the clipboard holds the write
  // that came after keeping it (each write counted, as the shell tells them).
  let writes: number;
  let kept: { text: string; pastedWrite?: number } | undefined;
  const write = (text: string) => {
    clipboard = text;
    writes += 1;
    if (kept && kept.pastedWrite === undefined) kept.pastedWrite = writes;
  };
  beforeEach(() => {
    clipboard = USERS_TEXT;
    inserted = [];
    writes = 0;
    kept = undefined;
    rig.bridge.handle(KEEP_CLIPBOARD, () => void (kept = { text: clipboard }));
    rig.bridge.handle(WRITE_CLIPBOARD, ({ text }) => write(String(text)));
    rig.bridge.handle(PUT_BACK_CLIPBOARD, () => {
      const paste = kept;
      kept = undefined;
      if (!paste || paste.pastedWrite !== writes) return false;
      write(paste.text);
      return true;
    });
    rig.bridge.handle("simulate_paste", () => void inserted.push(clipboard));
    rig.bridge.handle("get_history", () => [
      { id: 7, raw_text: "last", polished_text: "Last.", language: null, duration_ms: null, source_app: "", audio_path: null, created_at: "2026-01-01 10:00:00" },
    ]);
  });

  const pasteLast = () => rig.emit("paste:last");
  const dictation = () => rig.emit("asr:result", textResult("Dictated."));
  it.each([
    ["paste-last twice, 50 ms apart", [pasteLast, pasteLast], 50, ["Last.", "Last."]],
    ["paste-last twice, 150 ms apart", [pasteLast, pasteLast], 150, ["Last.", "Last."]],
    ["paste-last during a dictation's paste", [dictation, pasteLast], 100, ["Dictated.", "Last."]],
    ["a dictation's result during paste-last", [pasteLast, dictation], 120, ["Last.", "Dictated."]],
  ] as const)("%s: each inserts its own text, and the user's text is back after the last", async (_, events, apartMs, expected) => {
    await rig.reach("transcribing");
    await events[0]();
    await rig.advance(apartMs);
    await events[1]();
    await rig.advance(1000);
    expect(inserted).toEqual(expected);
    expect(clipboard).toBe(USERS_TEXT);
  });

  it("keeps the pasted text on the clipboard until the shell says the application in front took it", async () => {
    const pasting = rig.bridge.hold("simulate_paste");
    await pasteLast();
    await pasteLast();
    await rig.advance(5000);
    expect(rig.callsOf("simulate_paste")).toHaveLength(1);
    expect(clipboard).toBe("Last.");
    pasting.resolve(null);
    await rig.advance(99);
    expect(clipboard).toBe("Last.");
    expect(rig.callsOf("simulate_paste")).toHaveLength(1);
    await rig.advance(1);
    // Back for a moment, then the second paste takes its turn.
    expect(rig.timeline.slice(-3)).toEqual(["put back clipboard", "keep clipboard", 'write clipboard "Last."']);
    rig.bridge.handle("simulate_paste", () => null);
    await rig.advance(200);
    expect(rig.callsOf("simulate_paste")).toHaveLength(2);
    expect(clipboard).toBe(USERS_TEXT);
  });

  it("puts nothing back over what the user copied while the paste waited for the application in front", async () => {
    rig.bridge.handle("simulate_paste", () => {
      inserted.push(clipboard);
      // Another program's copy: no write of ours.
      clipboard = "copied meanwhile";
      writes += 1;
      return false;
    });
    await pasteLast();
    await rig.advance(1000);
    expect(inserted).toEqual(["Last."]);
    expect(clipboard).toBe("copied meanwhile");
  });

  it("ends a dictation once its paste keys are asked for, while the write-back still waits for the application in front", async () => {
    const pasting = rig.bridge.hold("simulate_paste");
    await rig.reach("transcribing");
    await dictation();
    await rig.advance(500);
    expect(rig.state).toBe("idle");
    expect(rig.timeline).toContain("hide_recorder");
    expect(clipboard).toBe("Dictated.");
    // The next dictation starts at once; its paste waits its turn.
    await rig.emit("hotkey:start");
    expect(rig.state).toBe("recording");
    pasting.resolve(null);
    await rig.advance(100);
    expect(clipboard).toBe(USERS_TEXT);
  });
});

describe("subscriptions", () => {
  it("a released controller acts on no event, even one whose subscription completed late", async () => {
    rig.stopListening();
    listenToDictationEvents(rig.dictation)();
    await rig.settle();
    expect(rig.bridge.listeners().size).toBe(0);
    await rig.emit("hotkey:start");
    await rig.emit("asr:result", textResult("Hello"));
    await rig.emit("paste:last");
    expect(rig.timeline).toEqual([]);
  });
});
