// The short beeps at the start and the stop of a dictation. A tone never
// throws: a page whose audio output is refused dictates in silence.

let context: AudioContext | undefined;

/** Plays a sine tone of `frequency` Hz for `seconds`, fading out; does not wait for it. */
export function playTone(frequency: number, seconds: number): void {
  try {
    context ??= new AudioContext();
    // The hotkey that starts a dictation is no user gesture, so the context
    // may start suspended.
    if (context.state === "suspended") context.resume().catch(() => {});
    const now = context.currentTime;
    const oscillator = context.createOscillator();
    const gain = context.createGain();
    oscillator.type = "sine";
    oscillator.frequency.value = frequency;
    gain.gain.value = 0.15;
    oscillator.connect(gain);
    gain.connect(context.destination);
    gain.gain.exponentialRampToValueAtTime(0.001, now + seconds);
    oscillator.start(now);
    oscillator.stop(now + seconds);
  } catch (error) {
    console.warn("tone failed:", error);
  }
}

export function playStartTone(): void {
  playTone(880, 0.1);
}

export function playStopTone(): void {
  playTone(660, 0.1);
}
