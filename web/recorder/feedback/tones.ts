// The short beeps at the start and the stop of a dictation. The program plays
// them on the system's default output, not this page: in WebKit a page's
// audio output waits, on the page's own thread and without a time limit, for
// the sound server to take its stream, and a server with no output device
// never does, which would freeze the overlay for good. A tone is not waited
// for and never fails: with no output, the dictation goes on in silence.
import { playTone as playOnOutput } from "@shared/backend";

/** Plays a sine tone of `frequency` Hz for `seconds`, fading out; does not wait for it. */
export function playTone(frequency: number, seconds: number): void {
  playOnOutput(frequency, seconds).catch((error) => console.warn("tone failed:", error));
}

export function playStartTone(): void {
  playTone(880, 0.1);
}

export function playStopTone(): void {
  playTone(660, 0.1);
}
