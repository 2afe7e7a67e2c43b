import { act, render, renderHook, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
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
afterEach(() => vi.unstubAllGlobals());

describe("playTone", () => {
  function fakeAudio() {
    const made: Record<string, unknown>[] = [];
    class FakeAudioContext {
      state = "suspended";
      currentTime = 7;
      destination = { name: "speakers" };
      resume = vi.fn(() => Promise.resolve());
      createOscillator() {
        const oscillator = { type: "", frequency: { value: 0 }, connect: vi.fn(), start: vi.fn(), stop: vi.fn() };
        made.push({ oscillator });
        return oscillator;
      }
      createGain() {
        const gain = { gain: { value: 1, exponentialRampToValueAtTime: vi.fn() }, connect: vi.fn() };
        made.push({ gain });
        return gain;
      }
      constructor() {
        contexts.push(this);
      }
    }
    const contexts: FakeAudioContext[] = [];
    vi.stubGlobal("AudioContext", FakeAudioContext);
    return { made, contexts };
  }

  it("plays a fading sine tone through one context kept for the page", () => {
    const audio = fakeAudio();
    playStartTone();
    playStopTone();
    const [{ oscillator: start }, { gain }, { oscillator: stop }] = audio.made as any[];
    expect(audio.contexts).toHaveLength(1);
    expect(audio.contexts[0].resume).toHaveBeenCalled();
    expect([start.type, start.frequency.value, stop.frequency.value]).toEqual(["sine", 880, 660]);
    expect(start.connect).toHaveBeenCalledWith(gain);
    expect(gain.connect).toHaveBeenCalledWith(audio.contexts[0].destination);
    expect(gain.gain.value).toBe(0.15);
    expect(gain.gain.exponentialRampToValueAtTime).toHaveBeenCalledWith(0.001, 7.1);
    expect(start.start).toHaveBeenCalledWith(7);
    expect(start.stop).toHaveBeenCalledWith(7.1);
  });

  it("never throws when audio output is refused", () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    vi.stubGlobal(
      "AudioContext",
      class {
        constructor() {
          throw new Error("no audio device");
        }
      },
    );
    expect(() => playTone(880, 0.1)).not.toThrow();
  });
});

describe("useAudioLevels", () => {
  it("keeps the last 20 levels while active, then falls back to silence and ignores late levels", async () => {
    const { result, rerender } = renderHook(({ active }) => useAudioLevels(active), {
      initialProps: { active: true },
    });
    expect(result.current).toEqual(Array(LEVEL_COUNT).fill(0));
    await settle();
    act(() => {
      for (let i = 1; i <= 22; i++) bridge.emit("audio:level", i / 100);
    });
    expect(result.current).toHaveLength(LEVEL_COUNT);
    expect(result.current[0]).toBe(0.03);
    expect(result.current[LEVEL_COUNT - 1]).toBe(0.22);

    rerender({ active: false });
    act(() => bridge.emit("audio:level", 0.9));
    expect(result.current).toEqual(Array(LEVEL_COUNT).fill(0));
    await settle();
    expect(bridge.listeners().get("audio:level") ?? 0).toBe(0);

    rerender({ active: true });
    await settle();
    act(() => bridge.emit("audio:level", 0.5));
    expect(result.current.slice(-2)).toEqual([0, 0.5]);
  });

  it("releases a subscription that completes after the recording has ended", async () => {
    const { rerender } = renderHook(({ active }) => useAudioLevels(active), { initialProps: { active: true } });
    rerender({ active: false });
    await settle();
    expect(bridge.listeners().get("audio:level") ?? 0).toBe(0);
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

  it("draws one bar per level", () => {
    render(<LevelMeter levels={[0, 0.5, ...Array(18).fill(0)]} />);
    const bars = screen.getAllByTestId("level-bar");
    expect(bars).toHaveLength(20);
    expect(bars.slice(0, 2).map((bar) => bar.style.height)).toEqual(["2px", "20px"]);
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
