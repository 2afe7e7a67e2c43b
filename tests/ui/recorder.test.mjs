// The recorder overlay in the real program: its page, the paste sequence
// through the real clipboard, its look in a real dictation, screenshot in
// recording, transcribing and error, and its error texts in every language.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtemp, readFile, rm } from "node:fs/promises";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { launch, sleep, waitFor, withTimeout } from "./harness.mjs";
import { checkLook } from "./look.mjs";
import { holdMicrophone, tone } from "./microphone.mjs";

/**
 * A cloud service on 127.0.0.1 that holds every dictation until the test
 * lets it answer with `answer(response)`.
 */
async function heldCloud() {
  const held = [];
  let answer;
  const server = createServer((request, response) => {
    request.resume();
    request.on("end", () => {
      if (!request.url.startsWith("/api/v1/dictate")) return void response.writeHead(404).end();
      if (answer) answer(response);
      else held.push(response);
    });
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return {
    origin: `http://127.0.0.1:${server.address().port}`,
    held,
    /** Answers the held dictations and every later one. */
    release(reply) {
      answer = reply;
      for (const response of held.splice(0)) reply(response);
    },
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

describe("the recorder overlay", () => {
  let app;
  let cloud;
  let settings;
  let recorder;

  before(async () => {
    cloud = await heldCloud();
    app = await launch();
    settings = await app.window("settings");
    recorder = await app.window("recorder");
  });
  after(async () => {
    // The token lives in the session's keyring, which other tests share.
    await settings?.call("set_setting", { key: "auth_token", value: "" });
    await app?.stop();
    await cloud?.close();
  });

  const emit = (event, payload) => settings.run((event, payload) => window.__tarnwickBridge.emit(event, payload), event, payload);
  const inRecorder = (fn, ...args) => recorder.run(fn, ...args).then((answer) => answer.value);
  const waitInRecorder = (what, fn, timeout = 10_000, ...args) => waitFor(() => inRecorder(fn, ...args), { what, timeout });

  /**
   * The overlay's window as the screen shows it: composited (xcompmgr) over
   * the plain desktop, so its transparency and the pill's translucency count.
   */
  async function screenshot() {
    const x = (...args) => execFileSync("xdotool", args).toString().trim();
    const geometries = x("search", "--onlyvisible", "--pid", String(app.pid))
      .split("\n")
      .map((id) => Object.fromEntries(x("getwindowgeometry", "--shell", id).split("\n").map((line) => line.split("="))));
    const overlay = geometries.find((geometry) => geometry.WIDTH === "300");
    assert.ok(overlay, `the overlay's window among ${JSON.stringify(geometries)}`);
    const folder = await mkdtemp(join(tmpdir(), "tarnwick-shot-"));
    try {
      const file = join(folder, "shot.png");
      execFileSync("scrot", ["--overwrite", "--autoselect", `${overlay.X},${overlay.Y},${overlay.WIDTH},${overlay.HEIGHT}`, file]);
      return await readFile(file);
    } finally {
      await rm(folder, { recursive: true, force: true });
    }
  }

  it("loads with a transparent background, draws nothing while idle and keeps its context menu", async () => {
    const page = await inRecorder(() => {
      const menu = new MouseEvent("contextmenu", { bubbles: true, cancelable: true });
      document.body.dispatchEvent(menu);
      return {
        backgrounds: [document.documentElement, document.body, document.getElementById("root")].map(
          (element) => getComputedStyle(element).backgroundColor,
        ),
        drawn: document.getElementById("root").childElementCount,
        menuSuppressed: menu.defaultPrevented,
      };
    });
    assert.deepEqual(page, {
      backgrounds: ["rgba(0, 0, 0, 0)", "rgba(0, 0, 0, 0)", "rgba(0, 0, 0, 0)"],
      drawn: 0,
      menuSuppressed: true,
    });
  });

  const forgedResult = (text) => ({
    text,
    raw_text: text.toLowerCase(),
    needs_polish: false,
    is_final: true,
    audio_duration_secs: 1.5,
    store: text !== "",
  });
  const history = async () => (await settings.call("get_history", { limit: 100 })).value;

  // Sends a forged result and waits for the page to have pasted it: the
  // processing bar fills once the paste keys are asked for, then the page is
  // idle. No window in front here takes the text (the keys reach one of the
  // program's own pages), so the user's text comes back at the paste's bound
  // of 3 s, after the overlay has gone.
  async function dictateForged(text) {
    const rowsBefore = (await history()).length;
    await inRecorder(() => {
      window.sawPasted = false;
      new MutationObserver((_, observer) => {
        if (document.querySelector("[data-testid=processing-fill]")?.style.width === "100%") {
          window.sawPasted = true;
          observer.disconnect();
        }
      }).observe(document.body, { subtree: true, childList: true, attributes: true });
    });
    await emit("asr:result", forgedResult(text));
    await waitFor(async () => (await history()).length > rowsBefore, { what: "the history row" });
    await waitInRecorder("the paste sequence to end", () => window.sawPasted);
    await waitInRecorder("the overlay back in idle", () => document.getElementById("root").childElementCount === 0);
    // Give a second row time to show up.
    await sleep(300);
  }

  it("stores a forged asr:result once and runs the paste sequence to its end", async () => {
    await dictateForged("Forged dictation.");
    const rows = await history();
    assert.equal(rows.length, 1, "one row for one result");
    assert.deepEqual(
      { raw: rows[0].raw_text, polished: rows[0].polished_text, audio: rows[0].audio_path },
      { raw: "forged dictation.", polished: "Forged dictation.", audio: null },
    );
  });

  it("puts the clipboard's text back after pasting through the real clipboard", async () => {
    assert.deepEqual(await settings.call("plugin:clipboard-manager|write_text", { text: "before the dictation" }), { ok: true, value: null });
    await dictateForged("Second dictation.");
    // Back once something has taken the text, or at the paste's bound.
    await waitFor(async () => (await settings.call("plugin:clipboard-manager|read_text")).value === "before the dictation", {
      timeout: 5_000,
      what: "the clipboard's text back",
    });
  });

  it("looks as designed in recording, transcribing and error, through a real dictation", async () => {
    for (const [key, value] of [
      ["asr_source", "cloud"],
      ["api_base_url", cloud.origin],
      ["auth_token", "ui-test-token"],
    ]) {
      assert.equal((await settings.call("set_setting", { key, value })).ok, true, key);
    }

    // The program's tones and the sound it records go through the shared test microphone.
    const microphone = await holdMicrophone();
    try {
      await dictateForTheLook(microphone);
    } finally {
      await microphone.release();
    }
  });

  it("fits every language's error texts in the pill, and each language's look of a failed transcription", async () => {
    // The English text of a failed transcription is given whole and is too
    // long for the pill: its line is cut with an ellipsis, as designed.
    const givenWhole = { language: "en", kind: "asr_failed" };
    const overflowing = [];
    const looks = [];
    for (const language of ["en", "es", "fr", "de", "ja", "ko", "zh-CN", "zh-TW"]) {
      assert.equal((await settings.call("set_setting", { key: "interface_language", value: language })).ok, true);
      // The overlay reads the language when its processing bar shows.
      await dictateForged(`Dictated in ${language}.`);
      assert.equal((await settings.call("show_recorder")).ok, true);
      let shown = "";
      for (const kind of ["asr_failed", "not_signed_in", "quota_exceeded"]) {
        await emit("asr:result", { ...forgedResult(""), error_kind: kind });
        const line = await waitInRecorder(`the ${language} error line of ${kind}`, (before) => {
          const text = document.querySelector("[role=alert] span");
          if (!text || text.textContent === before) return null;
          const range = document.createRange();
          range.selectNodeContents(text);
          return { text: text.textContent, width: range.getBoundingClientRect().width, room: text.getBoundingClientRect().width };
        }, undefined, shown);
        shown = line.text;
        if (line.width > line.room + 0.01 && !(language === givenWhole.language && kind === givenWhole.kind)) {
          overflowing.push(`${language} ${kind}: "${line.text}" is ${line.width.toFixed(1)} px in ${line.room.toFixed(1)} px`);
        }
        if (kind === "asr_failed" && language !== "en") {
          await inRecorder(() => new Promise((painted) => requestAnimationFrame(() => requestAnimationFrame(painted))));
          looks.push([`recorder-error-${language}`, await screenshot()]);
        }
      }
    }
    assert.deepEqual(overflowing, []);
    for (const [name, png] of looks) await checkLook(name, png);
    assert.equal((await settings.call("set_setting", { key: "interface_language", value: "en" })).ok, true);
  });

  async function dictateForTheLook(microphone) {
    await emit("hotkey:start");
    await waitInRecorder(
      "the overlay recording and shown",
      () => document.visibilityState === "visible" && document.querySelector("[data-testid=confirm]") !== null,
    );
    // The start tone has left the meter's second of levels, and the controls have settled.
    await sleep(1500);
    await checkLook("recorder-recording", await screenshot());

    await microphone.play(tone(1, 440));
    await emit("hotkey:stop");
    await waitInRecorder("the processing bar", () => document.querySelector("[data-testid=processing-fill]") !== null);
    await waitFor(() => cloud.held.length > 0, { what: "the dictation at the cloud service", timeout: 20_000 });
    // The bar's timetable ends at 95 % after its first phase and 5 s.
    await sleep(6500);
    await checkLook("recorder-transcribing", await screenshot());

    cloud.release((response) => response.writeHead(500, { "Content-Type": "text/plain" }).end("down for the test"));
    const alert = await waitInRecorder(
      "the error line",
      () => document.querySelector("[role=alert]")?.textContent ?? null,
      15_000,
    );
    assert.equal(alert, "Transcription failed — check connection");
    await checkLook("recorder-error", await screenshot());

    const rowsBefore = (await history()).length;
    await waitInRecorder("the overlay hidden after 4 s", () => document.visibilityState === "hidden");
    assert.equal((await history()).length, rowsBefore, "a failed dictation stores nothing");
  }
});
