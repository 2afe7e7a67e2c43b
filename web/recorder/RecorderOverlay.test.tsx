// The overlay view on a fake shell: what each state draws, the window's
// height and re-placement, the buttons, and that one view acts once.
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { StrictMode } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { changeLanguage } from "@shared/i18n";
import { fails } from "@shared/bridge/fake";
import { FakeShell, textResult } from "./fakeShell";
import { RecorderOverlay } from "./RecorderOverlay";

vi.mock("./feedback/tones", () => ({ playStartTone: () => {}, playStopTone: () => {} }));

let shell: FakeShell;
beforeEach(() => {
  shell = new FakeShell();
  shell.bridge.handle("get_settings", () => ({}));
  changeLanguage("en");
});
afterEach(() => shell.dispose());

/** Runs a step of the page inside React's act, letting answers and redraws settle. */
const step = (run: () => Promise<void> | void) =>
  act(async () => {
    await run();
    await shell.settle();
  });
const emit = (event: string, payload?: unknown) => step(() => shell.emit(event, payload));
const advance = (ms: number) => step(() => shell.advance(ms));
const click = (element: Element) => step(() => void fireEvent.click(element));

async function showOverlay(element = <RecorderOverlay />) {
  const view = render(element);
  await step(() => {});
  return view;
}

async function startRecording() {
  await emit("hotkey:start");
  shell.forget();
}

const pill = () => screen.queryByTestId("pill");

/** The timeline without the settings reads of the texts and the pickers. */
const dictationCommands = () => shell.timeline.filter((entry) => !/^(get_settings|update_tray_language)\b/.test(entry));

describe("what each state draws", () => {
  it("draws nothing while idle", async () => {
    const { container } = await showOverlay();
    expect(container.innerHTML).toBe("");
    // The window starts at the pill's height: nothing to ask for.
    expect(shell.callsOf("resize_recorder")).toEqual([]);
  });

  it("draws the controls and the pill with ✕, the level meter and ✓ while recording", async () => {
    await showOverlay();
    await startRecording();
    expect(screen.getByTestId("cancel")).toBeTruthy();
    expect(screen.getByTestId("confirm")).toBeTruthy();
    expect(screen.getAllByTestId("level-bar")).toHaveLength(20);
    expect(screen.getByTitle("Smart · cleans up rambling repetition")).toBeTruthy();
    expect(screen.getByTitle("Translate off")).toBeTruthy();
    expect(screen.getByTestId("overlay-column").style.height).toBe("80px");
  });

  it("moves the level meter with audio:level only while recording", async () => {
    await showOverlay();
    await startRecording();
    await emit("audio:level", 0.5);
    const heights = () => screen.getAllByTestId("level-bar").map((bar) => bar.style.height);
    expect(heights().at(-1)).toBe("20px");
    await emit("hotkey:stop");
    await emit("audio:level", 0.5);
    expect(screen.queryAllByTestId("level-bar")).toHaveLength(0);
    expect(shell.bridge.listeners().get("audio:level") ?? 0).toBe(0);
  });

  it("keeps one processing bar from transcribing to done, and fills it once the text is pasted", async () => {
    await showOverlay();
    await startRecording();
    await advance(12000);
    await emit("hotkey:stop");
    const fill = screen.getByTestId("processing-fill");
    await advance(16);
    expect(fill.style.width).toBe("80%");
    expect(fill.style.transition).toContain("2000ms");
    expect(screen.getByText("Processing…")).toBeTruthy();
    await emit("asr:result", textResult("Hello"));
    await advance(150);
    expect(screen.getByTestId("processing-fill")).toBe(fill);
    expect(fill.style.width).toBe("100%");
    await advance(400);
    expect(pill()).toBeNull();
  });

  it.each([
    ["asr_failed", "Transcription failed — check connection"],
    ["not_signed_in", "Please sign in first"],
    ["microphone_unavailable", "Something went wrong"],
    ["quota_exceeded", "Something went wrong"],
  ])("shows the error kind %s as %j for 4 s", async (kind, text) => {
    await showOverlay();
    await emit("asr:result", { ...textResult(""), error_kind: kind });
    expect(screen.getByRole("alert").textContent).toBe(text);
    await advance(4000);
    expect(pill()).toBeNull();
  });

  it("shows the generic error, not a finished dictation, when the text cannot be put on the clipboard", async () => {
    await showOverlay();
    shell.bridge.handle("plugin:clipboard-manager|write_text", fails("clipboard refused"));
    await emit("asr:result", textResult("Hello"));
    expect(screen.getByRole("alert").textContent).toBe("Something went wrong");
    expect(screen.queryByTestId("processing-fill")).toBeNull();
    await advance(4000);
    expect(pill()).toBeNull();
  });

  it.each([
    ["a dictation", true, {}, "Not saved: database or disk is full"],
    [
      "a recording",
      false,
      { archive_error: "/home/ana/.tarnwick/audio: Not a directory (os error 20)" },
      "Recording not saved: /home/ana/.tarnwick/audio: Not a directory (os error 20)",
    ],
  ] as const)("after the paste, says that %s was not saved and why, in one line with the whole of it under the pointer", async (_, rowFails, more, text) => {
    if (rowFails) shell.bridge.handle("save_history", fails("database or disk is full"));
    await showOverlay();
    await startRecording();
    await emit("hotkey:stop");
    await emit("asr:result", textResult("Hello", more));
    await advance(150);
    expect(shell.callsOf("simulate_paste")).toHaveLength(1);
    const line = screen.getByRole("alert");
    expect(line.textContent).toBe(text);
    expect(screen.getByTitle(text).className).toContain("truncate");
    await advance(4000);
    expect(pill()).toBeNull();
  });

  it("shows the error line in the stored interface language", async () => {
    shell.bridge.handle("get_settings", () => ({ interface_language: "de" }));
    await showOverlay();
    shell.bridge.handle("start_recording", fails("not_signed_in"));
    await emit("hotkey:start");
    expect(screen.getByRole("alert").textContent).not.toBe("Please sign in first");
    expect(screen.getByRole("alert").textContent).toBeTruthy();
  });
});

describe("buttons", () => {
  it("✓ stops with the preset and target the controls show", async () => {
    shell.bridge.handle("get_settings", () => ({ translation_target: "简体中文" }));
    await showOverlay();
    await startRecording();
    await click(screen.getByTitle("Smart · cleans up rambling repetition"));
    await click(screen.getByTitle("Original · keeps your words as spoken"));
    await click(screen.getByTestId("confirm"));
    expect(shell.callsOf("set_dictate_options")).toEqual([
      'set_dictate_options {"polishPreset":"faithful","translateTo":"简体中文"}',
    ]);
    expect(dictationCommands().slice(-2)).toEqual(["stop_recording", "reset_hotkey_state"]);
    expect(screen.getByTestId("processing-fill")).toBeTruthy();
  });

  it("the hotkey stop sends the choices too, and ✕ cancels", async () => {
    await showOverlay();
    await startRecording();
    await click(screen.getByTitle("Translate off"));
    await click(screen.getByText("Japanese / 日本語"));
    await emit("hotkey:stop");
    expect(shell.callsOf("set_dictate_options")).toEqual([
      'set_dictate_options {"polishPreset":"refined","translateTo":"Japanese"}',
    ]);
    shell.bridge.handle("stop_recording", () => null);
    await emit("asr:result", textResult(""));
    await startRecording();
    await click(screen.getByTestId("cancel"));
    expect(dictationCommands()).toEqual([
      "cancel_recording",
      "reset_hotkey_state",
      "hide_recorder",
    ]);
    expect(pill()).toBeNull();
  });
});

describe("the window", () => {
  const resizes = () => shell.callsOf("resize_recorder");

  it("asks for room for each pop-up, and only when the height changes", async () => {
    await showOverlay();
    await startRecording();
    const column = () => screen.getByTestId("overlay-column").style.height;
    await click(screen.getByTitle("Smart · cleans up rambling repetition"));
    expect([resizes(), column()]).toEqual([['resize_recorder {"height":150}'], "150px"]);
    await click(screen.getByTitle("Translate off"));
    expect([resizes().at(-1), column()]).toEqual(['resize_recorder {"height":400}', "400px"]);
    await step(() => void fireEvent.keyDown(document.body, { key: "Escape" }));
    expect(resizes().at(-1)).toBe('resize_recorder {"height":150}');
    await click(screen.getByTitle("Smart · cleans up rambling repetition"));
    expect(resizes()).toEqual([
      'resize_recorder {"height":150}',
      'resize_recorder {"height":400}',
      'resize_recorder {"height":150}',
      'resize_recorder {"height":80}',
    ]);
  });

  it("closes the pop-ups and goes back to 80 when the recording ends", async () => {
    await showOverlay();
    await startRecording();
    await click(screen.getByTitle("Translate off"));
    await emit("hotkey:stop");
    expect(resizes()).toEqual(['resize_recorder {"height":400}', 'resize_recorder {"height":80}']);
    expect(screen.queryByPlaceholderText("Search language...")).toBeNull();
  });

  it("takes the keyboard exactly while the language picker is open, however it closes", async () => {
    await showOverlay();
    await startRecording();
    const focus = () => shell.timeline.filter((entry) => entry.endsWith("_recorder_focus"));
    const search = () => screen.queryByPlaceholderText("Search language...");
    // The overlay's buttons leave the keyboard where it is.
    await click(screen.getByTitle("Smart · cleans up rambling repetition"));
    await click(screen.getByTitle("Smart · cleans up rambling repetition"));
    expect(focus()).toEqual([]);
    for (const [how, close] of [
      ["a language picked", () => click(screen.getByText("German / Deutsch"))],
      ["translation turned off", () => click(screen.getByText("Don't translate"))],
      ["Escape", () => step(() => void fireEvent.keyDown(document.body, { key: "Escape" }))],
      ["a press outside the panel", () => step(() => void fireEvent.mouseDown(screen.getByTestId("pill")))],
      ["the recording stopped", () => emit("hotkey:stop")],
    ] as const) {
      shell.forget();
      await click(screen.getByTitle(/^Translate/));
      expect([how, focus(), search() === document.activeElement]).toEqual([how, ["take_recorder_focus"], true]);
      await close();
      expect([how, focus(), search()]).toEqual([how, ["take_recorder_focus", "return_recorder_focus"], null]);
    }
  });

  it("places the window again every 500 ms while recording with no pop-up open", async () => {
    await showOverlay();
    await startRecording();
    const placements = () => shell.times.filter((_, i) => shell.timeline[i] === "show_recorder");
    await advance(1200);
    expect(placements()).toEqual([500, 1000]);
    await click(screen.getByTitle("Translate off"));
    await advance(1000);
    expect(placements()).toEqual([500, 1000]);
    await step(() => void fireEvent.keyDown(document.body, { key: "Escape" }));
    await advance(499);
    expect(placements()).toEqual([500, 1000]);
    await advance(1);
    expect(placements()).toEqual([500, 1000, 2700]);
    await emit("hotkey:stop");
    await advance(2000);
    expect(placements()).toEqual([500, 1000, 2700]);
  });
});

describe("one view acts once", () => {
  async function dictateOnce() {
    await startRecording();
    await emit("hotkey:stop");
    await emit("asr:result", textResult("Hello"));
    await advance(600);
  }

  it("under React's double mount of effects, one result gives one history row and one paste", async () => {
    await showOverlay(
      <StrictMode>
        <RecorderOverlay />
      </StrictMode>,
    );
    expect(shell.bridge.listeners().get("asr:result")).toBe(1);
    await dictateOnce();
    expect(shell.callsOf("save_history")).toHaveLength(1);
    expect(shell.callsOf("simulate_paste")).toHaveLength(1);
  });

  it("a view that has gone acts on nothing, and the next one acts once", async () => {
    const first = await showOverlay();
    first.unmount();
    await showOverlay();
    await dictateOnce();
    expect(shell.callsOf("save_history")).toHaveLength(1);
    expect(shell.callsOf("simulate_paste")).toHaveLength(1);
    cleanup();
    await step(() => {});
    expect(shell.bridge.listeners().size).toBe(0);
  });
});

describe("page start", () => {
  it("clears the hotkey flag, suppresses the context menu and draws the overlay idle", async () => {
    document.body.innerHTML = '<div id="root"></div>';
    shell.forget();
    await step(async () => {
      await import("./main");
    });
    expect(shell.timeline[0]).toBe("reset_hotkey_state");
    const menu = new MouseEvent("contextmenu", { bubbles: true, cancelable: true });
    document.body.dispatchEvent(menu);
    expect(menu.defaultPrevented).toBe(true);
    expect(shell.bridge.listeners().get("hotkey:start")).toBe(1);
  });
});
