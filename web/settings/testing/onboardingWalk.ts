// Drives the onboarding in page tests, under fake timers (Testing Library's
// find queries would wait on the faked clock, so these act and look).
//
//   vi.useFakeTimers();
//   render(<Onboarding onComplete={done} />);
//   await walkOnboarding();   // signed in already: Cloud, the stored hotkey, English
import { act, fireEvent, screen } from "@testing-library/react";
import { vi } from "vitest";
import { SIGNED_IN_PAUSE_MS } from "../onboarding/steps/LoginStep";

/** Lets answers and renders through, and moves the fake clock by `ms`. */
export const advance = (ms = 0) => act(() => vi.advanceTimersByTimeAsync(ms));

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

/** From the welcome to the main window, for a user who is signed in already, on the simplest road. */
export async function walkOnboarding() {
  await advance();
  await press("Get Started");
  await advance(SIGNED_IN_PAUSE_MS);
  await press("Next");
  await press("Next");
  await press("Next");
  fireEvent.change(screen.getByRole("combobox"), { target: { value: "en" } });
  await press("Next");
  await press("Start Using Tarnwick");
}
