import { act, render, renderHook, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, type FakeBridge } from "@shared/bridge/fake";
import { changeLanguage } from "@shared/i18n";
import { settle } from "@shared/testing/settle";
import { barHeight, LevelMeter } from "./LevelMeter";
import { firstPhaseMs, ProcessingBar } from "./ProcessingBar";
import { playStartTone, playStopTone, playTone } from "./tones";
import { LEVEL_COUNT, useAudioLevels } from "./useAudioLevels";

let bridge: FakeBridge;
beforeEach(() => {
  bridge = installFakeBridge({ windowLabel: "recorder" });
  bridge.handle("get_settings", () => ({}));
  bridge.handle("update_tray_language", () => null);
});

describe("playTone", () => {
  it("has the program play each tone, without waiting for it", async () => {
    const played = bridge.hold("play_tone");
    playStartTone();
    playStopTone();
    await settle();
    expect(bridge.callsOf("play_tone").map((call) => call.args)).toEqual([
      { frequency: 880, seconds: 0.1 },
      { frequency: 660, seconds: 0.1 },
    ]);
    played.resolve(null);
    await settle();
  });

  it("never throws, and only notes a tone the program refuses", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    bridge.handle("play_tone", () => {
      throw { message: "a tone's length is above 0 s and at most 1 s" };
    });
    expect(() => playTone(880, 5)).not.toThrow();
    await settle();
    expect(warn).toHaveBeenCalledWith("tone failed:", { message: "a tone's length is above 0 s and at most 1 s" });
  });
});

describe("useAudioLevels", () => {
  /** The hook with `active` as a prop, and the last levels it handed to its drawing. */
  function levelsWhile(active: boolean) {
    const drawn: (readonly number[])[] = [];
    const view = renderHook(({ active }) => useAudioLevels(active, (levels) => drawn.push(levels)), {
      initialProps: { active },
    });
    return { view, last: () => drawn.at(-1), drawn };
  }

  it("keeps the last 20 levels while active, then falls back to silence and ignores late levels", async () => {
    const { view, last } = levelsWhile(true);
    expect(last()).toEqual(Array(LEVEL_COUNT).fill(0));
    await settle();
    act(() => {
      for (let i = 1; i <= 22; i++) bridge.emit("audio:level", i / 100);
    });
    expect(last()).toHaveLength(LEVEL_COUNT);
    expect(last()![0]).toBe(0.03);
    expect(last()![LEVEL_COUNT - 1]).toBe(0.22);

    view.rerender({ active: false });
    act(() => bridge.emit("audio:level", 0.9));
    expect(last()).toEqual(Array(LEVEL_COUNT).fill(0));
    await settle();
    expect(bridge.listeners().get("audio:level") ?? 0).toBe(0);

    view.rerender({ active: true });
    await settle();
    act(() => bridge.emit("audio:level", 0.5));
    expect(last()!.slice(-2)).toEqual([0, 0.5]);
  });

  it("releases a subscription that completes after the recording has ended", async () => {
    const { view } = levelsWhile(true);
    view.rerender({ active: false });
    await settle();
    expect(bridge.listeners().get("audio:level") ?? 0).toBe(0);
  });

  it("draws nothing again when the page re-renders for another reason", async () => {
    const { view, drawn } = levelsWhile(true);
    await settle();
    act(() => bridge.emit("audio:level", 0.5));
    const draws = drawn.length;
    view.rerender({ active: true });
    expect(drawn).toHaveLength(draws);
    act(() => bridge.emit("audio:level", 0.25));
    expect(drawn.at(-1)!.slice(-2)).toEqual([0.5, 0.25]);
  });
});

describe("LevelMeter", () => {
  it.each([
    [0, 2],
    [1 / 30, 10],
    [0.02, 6],
    [1 / 15, 20],
    [0.5, 20],
    [1, 20],
  ])("draws a level of %f as a bar of %f px", (level, px) => {
    expect(barHeight(level)).toBeCloseTo(px, 9);
  });

  it("draws twenty bars from silence, moves them with each level, and drops to silence when inactive", async () => {
    const view = render(<LevelMeter active />);
    const heights = () => screen.getAllByTestId("level-bar").map((bar) => bar.style.height);
    expect(heights()).toEqual(Array(20).fill("2px"));
    await settle();
    act(() => {
      bridge.emit("audio:level", 0.02);
      bridge.emit("audio:level", 0.5);
    });
    expect(heights().slice(-3)).toEqual(["2px", "6px", "20px"]);
    view.rerender(<LevelMeter active={false} />);
    expect(heights()).toEqual(Array(20).fill("2px"));
  });
});

describe("ProcessingBar", () => {
  it.each([
    [0, 1000],
    [4.9, 1000],
    [5, 2000],
    [20, 2000],
    [20.1, 5000],
  ])("a recording of %f s reaches 80 %% over %i ms", (seconds, ms) => {
    expect(firstPhaseMs(seconds)).toBe(ms);
  });

  function fill() {
    const element = screen.getByTestId("processing-fill");
    const duration = /width (\d+)ms cubic-bezier\(0\.4, 0\.1, 0\.3, 1\)/.exec(element.style.transition)?.[1];
    return [element.style.width, Number(duration)];
  }

  it.each([
    // seconds, then [time in ms, width, transition ms] at each boundary
    [4.9, [[15, "0%", 0], [16, "80%", 1000], [999, "80%", 1000], [1000, "95%", 5000], [30000, "95%", 5000]]],
    [12, [[16, "80%", 2000], [1999, "80%", 2000], [2000, "95%", 5000]]],
    [30, [[16, "80%", 5000], [4999, "80%", 5000], [5000, "95%", 5000]]],
  ] as const)("runs the timetable of a %f s recording", (seconds, steps) => {
    vi.useFakeTimers();
    render(<ProcessingBar audioDurationSecs={seconds} done={false} />);
    let now = 0;
    for (const [at, width, ms] of steps) {
      act(() => vi.advanceTimersByTime(at - now));
      now = at;
      expect([at, ...fill()]).toEqual([at, width, ms]);
    }
  });

  it("fills in 150 ms once done, from wherever it stood, and keeps its first phase", () => {
    vi.useFakeTimers();
    const view = render(<ProcessingBar audioDurationSecs={30} done={false} />);
    act(() => vi.advanceTimersByTime(6000));
    // A change of length after the first showing changes nothing.
    view.rerender(<ProcessingBar audioDurationSecs={1} done={false} />);
    expect(fill()).toEqual(["95%", 5000]);
    view.rerender(<ProcessingBar audioDurationSecs={1} done={true} />);
    expect(fill()).toEqual(["100%", 150]);
  });

  it("cancels both steps when done comes before the first one", () => {
    vi.useFakeTimers();
    const view = render(<ProcessingBar audioDurationSecs={3} done={false} />);
    act(() => vi.advanceTimersByTime(10));
    view.rerender(<ProcessingBar audioDurationSecs={3} done={true} />);
    expect(fill()).toEqual(["100%", 150]);
    act(() => vi.advanceTimersByTime(10000));
    expect(fill()).toEqual(["100%", 150]);
  });

  it("shows its label in the stored interface language, read each time it is shown", async () => {
    changeLanguage("en");
    bridge.handle("get_settings", () => ({ interface_language: "ko" }));
    render(<ProcessingBar audioDurationSecs={3} done={false} />);
    expect(screen.getByText("Processing…")).toBeTruthy();
    await settle();
    expect(screen.getByText("처리 중…")).toBeTruthy();
    expect(bridge.callsOf("get_settings")).toHaveLength(1);
  });
});
