// Drives the onboarding in page tests, under fake timers (Testing Library's
// find queries would wait on the faked clock, so these act and look).
//
//   vi.useFakeTimers();
//   render(<Onboarding onComplete={done} />);
//   await walkOnboarding();                    // signed in already: Cloud, the stored hotkey, English
//   await walkOnboarding({ until: "Hotkey" });  // or up to the step with that heading
import { act, fireEvent, screen } from "@testing-library/react";
import { vi } from "vitest";
import { SIGNED_IN_PAUSE_MS } from "../onboarding/steps/LoginStep";

/** Lets answers and renders through, and moves the fake clock by `ms`. */
export const advance = (ms = 0) =>
  act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });

/** The heading of the step shown. */
export const stepHeading = () => screen.getByRole("heading", { level: 1 }).textContent;

export async function press(name: string | RegExp) {
  fireEvent.click(screen.getByRole("button", { name }));
  await advance();
}

export async function chooseOption(name: string, value: string) {
  fireEvent.change(screen.getByRole("combobox", { name }), { target: { value } });
  await advance();
}

/** Presses a key in the window, as a capture hears it. */
export async function pressKey(init: KeyboardEventInit) {
  await act(async () => void window.dispatchEvent(new KeyboardEvent("keydown", { cancelable: true, ...init })));
  await advance();
}

/** What the simplest road does at each step, by its heading. */
const road: Record<string, () => Promise<void>> = {
  Tarnwick: () => press("Get Started"),
  "Sign In": () => advance(SIGNED_IN_PAUSE_MS),
  Permissions: () => press("Next"),
  "Choose Transcription Mode": () => press("Next"),
  Hotkey: () => press("Next"),
  "Voice input language": async () => {
    fireEvent.change(screen.getByRole("combobox"), { target: { value: "en" } });
    await press("Next");
  },
  "You're all set!": () => press("Start Using Tarnwick"),
};

/**
 * From the step shown on, for a user who is signed in already, on the
 * simplest road (Cloud, the stored hotkey, English): to the end, or until the
 * step with the heading `until` shows.
 */
export async function walkOnboarding({ until }: { until?: string } = {}) {
  await advance();
  for (let steps = 0; steps < Object.keys(road).length; steps++) {
    const heading = screen.queryByRole("heading", { level: 1 })?.textContent ?? "";
    if (heading === until) return;
    if (!Object.hasOwn(road, heading)) break;
    await road[heading]();
  }
  if (until !== undefined) throw new Error(`the walk-through never showed "${until}"`);
}
