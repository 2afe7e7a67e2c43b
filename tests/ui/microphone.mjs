// Sound for the default microphone of the test services: what is played into
// their sound server's null sink is what the program records. The program's
// own tones go there too. Tests that play or record there take turns through
// the lock beside the server's socket: hold it for the whole dictation.
//
//   const microphone = await holdMicrophone();
//   try { ...; await microphone.play(tone(1, 440)); ... } finally { await microphone.release(); }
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

/** `text` spoken by espeak-ng, as mono 16 kHz float samples (sox resamples it). */
export async function speech(text) {
  const espeak = spawn("espeak-ng", ["--stdout", text], { stdio: ["ignore", "pipe", "inherit"] });
  const sox = spawn("sox", ["-t", "wav", "-", "-t", "raw", "-r", String(RATE), "-c", "1", "-e", "floating-point", "-b", "32", "-"], {
    stdio: ["pipe", "pipe", "inherit"],
  });
  espeak.stdout.pipe(sox.stdin);
  const chunks = [];
  sox.stdout.on("data", (chunk) => chunks.push(chunk));
  assert.equal(await withTimeout(exited(sox), 20_000, "the speech"), 0, "espeak-ng and sox made the speech");
  const bytes = Buffer.concat(chunks);
  assert.ok(bytes.length > RATE, "a second of speech or more");
  const length = Math.floor(bytes.length / 4) * 4;
  return new Float32Array(bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + length));
}

function soundServer() {
  const socket = process.env.PULSE_SERVER?.replace(/^unix:/, "");
  const sink = process.env.TARNWICK_TEST_PULSE_SINK;
  assert.ok(socket && sink, "the test sound server (scripts/test-services)");
  return { lock: `${socket}.lock`, sink };
}

const exited = (child) => new Promise((resolve) => child.on("exit", resolve));

/** Waits for the sink's lock and holds it until `release`; `play` plays mono 16 kHz float samples meanwhile. */
export async function holdMicrophone() {
  const { lock, sink } = soundServer();
  const holder = spawn("flock", [lock, "sh", "-c", "echo held; exec cat >/dev/null"], { stdio: ["pipe", "pipe", "inherit"] });
  await withTimeout(
    new Promise((resolve, reject) => {
      holder.stdout.once("data", resolve);
      holder.on("exit", (code) => reject(new Error(`flock ended with ${code}`)));
    }),
    60_000,
    "the test microphone's lock",
  );
  return {
    async play(samples) {
      const player = spawn("pacat", ["--playback", "--raw", "--format=float32le", `--rate=${RATE}`, "--channels=1", `--device=${sink}`], {
        stdio: ["pipe", "ignore", "inherit"],
      });
      player.stdin.end(Buffer.from(samples.buffer, samples.byteOffset, samples.byteLength));
      const code = await withTimeout(exited(player), (samples.length / RATE + 20) * 1000, "the sound to play");
      assert.equal(code, 0, "pacat played the sound");
    },
    async release() {
      holder.stdin.end();
      await withTimeout(exited(holder), 5_000, "the lock's release").catch(() => holder.kill("SIGKILL"));
    },
  };
}
