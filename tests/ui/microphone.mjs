// Sound for the default microphone of the test services: what is played into
// their sound server's null sink is what the program records. Tests that play
// take turns through the lock beside the server's socket.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { withTimeout } from "./harness.mjs";

export const RATE = 16_000;

/** `seconds` of a sine tone at `hz`, its amplitude given at each time by `amplitude(t)`. */
export function tone(seconds, hz, amplitude = () => 0.3) {
  const samples = new Float32Array(Math.round(seconds * RATE));
  for (let i = 0; i < samples.length; i++) samples[i] = amplitude(i / RATE) * Math.sin((2 * Math.PI * hz * i) / RATE);
  return samples;
}

/** Plays mono 16 kHz float samples into the sink and resolves once they are played. */
export async function playIntoMicrophone(samples) {
  const socket = process.env.PULSE_SERVER?.replace(/^unix:/, "");
  const sink = process.env.TARNWICK_TEST_PULSE_SINK;
  assert.ok(socket && sink, "the test sound server (scripts/test-services)");
  const player = spawn(
    "flock",
    [`${socket}.lock`, "pacat", "--playback", "--raw", "--format=float32le", `--rate=${RATE}`, "--channels=1", `--device=${sink}`],
    { stdio: ["pipe", "ignore", "inherit"] },
  );
  player.stdin.end(Buffer.from(samples.buffer, samples.byteOffset, samples.byteLength));
  const seconds = samples.length / RATE;
  const code = await withTimeout(new Promise((resolve) => player.on("exit", resolve)), (seconds + 20) * 1000, "the sound to play");
  assert.equal(code, 0, "pacat played the sound");
}
