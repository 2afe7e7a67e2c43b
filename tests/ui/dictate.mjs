// A dictation as a user makes one: the hotkey pressed through XTEST, sound
// for the microphone while the program records, the hotkey pressed again.
// What reaches the pages is watched from the hidden settings page: a
// WebDriver script in the recorder's page would bring its window to the
// front, and the paste would land there.
//
//   const watched = await watchDictation(settings);
//   await dictate(watched, () => microphone.play(spoken));
//   await watched.seen();      // ["hotkey:start", "hotkey:stop", "asr:result"]
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { promisify } from "node:util";
import { keys } from "./desktop.mjs";
import { startFakeCloud } from "./fixtures.mjs";
import { sleep, waitFor } from "./harness.mjs";

const run = promisify(execFile);

export const DICTATE_HOTKEY = "ctrl+shift+space";
export const PASTE_LAST_HOTKEY = "ctrl+shift+l";

/** The fake cloud service, answering every dictation with `transcribed` (raw: its lower case). */
export async function startTranscribingCloud(transcribed) {
  const cloud = await startFakeCloud();
  await cloud.setDefault("POST /api/v1/dictate", {
    body: { raw_text: transcribed.toLowerCase(), final_text: transcribed, language: "en" },
  });
  return cloud;
}

/** Sets the program to dictate through the fake cloud service, signed in with `token`. */
export async function signInToCloud(settings, cloud, token) {
  for (const [key, value] of [
    ["asr_source", "cloud"],
    ["api_base_url", cloud.baseUrl],
    ["auth_token", token],
  ]) {
    assert.deepEqual(await settings.call("set_setting", { key, value }), { ok: true, value: null }, key);
  }
}

/** Starts noting, in the settings page, the dictation events that the pages receive. */
export async function watchDictation(settings) {
  await settings.run(async () => {
    window.seen = [];
    window.results = [];
    window.levels = 0;
    for (const event of ["hotkey:start", "hotkey:stop", "asr:result"]) {
      await window.__tarnwickBridge.listen(event, (e) => {
        window.seen.push(e.event);
        if (e.event === "asr:result") window.results.push(e.payload);
      });
    }
    await window.__tarnwickBridge.listen("audio:level", () => (window.levels += 1));
  });
  const read = async (fn) => (await settings.run(fn)).value;
  return {
    /** The names of the dictation events so far, in order. */
    seen: () => read(() => window.seen),
    /** The "asr:result" payloads so far. */
    results: () => read(() => window.results),
    /** How many "audio:level" events came so far. */
    levels: () => read(() => window.levels),
  };
}

/** Presses the hotkey and waits until the microphone's levels come in: the program records. */
export async function startDictation(watched) {
  const levelsBefore = await watched.levels();
  await keys(DICTATE_HOTKEY);
  await waitFor(async () => (await watched.levels()) >= levelsBefore + 4, { timeout: 15_000, what: "the microphone's levels" });
}

/**
 * Starts a dictation, has `speak()` give the microphone its sound, lets the
 * sound through the sound server and presses the hotkey again.
 */
export async function dictate(watched, speak) {
  await startDictation(watched);
  await speak();
  await sleep(400); // the end of the sound on its way through the sound server
  await keys(DICTATE_HOTKEY);
}

/**
 * The process's overlay (the window 300 wide) shown on screen: its X id and
 * where it is ({ id, x, y, width, height }), or null.
 */
export async function overlayPlace(pid) {
  const { stdout } = await run("xdotool", ["search", "--onlyvisible", "--pid", String(pid)]).catch(() => ({ stdout: "" }));
  for (const id of stdout.split("\n").filter(Boolean)) {
    const { stdout: geometry } = await run("xdotool", ["getwindowgeometry", "--shell", id]);
    const at = Object.fromEntries(geometry.trim().split("\n").map((line) => line.split("=")));
    if (at.WIDTH === "300") return { id, x: Number(at.X), y: Number(at.Y), width: 300, height: Number(at.HEIGHT) };
  }
  return null;
}

/** The X id of the process's overlay shown on screen, or null. */
export async function overlayWindow(pid) {
  return (await overlayPlace(pid))?.id ?? null;
}

/** Whether the process shows its overlay on screen. */
export async function overlayShown(pid) {
  return (await overlayWindow(pid)) !== null;
}
