// Sound devices as desktops have them, with the real program on a sound
// server of the test's own: one that starts after the program (as at login),
// one with a microphone and no output, one with no device at all until a
// microphone comes, one that hangs for a while (at a press, or while the user
// speaks). Each ends in a dictation pasted into another program's text field
// and kept in the history, or in a reason on the overlay. And the device
// list, asked for again and again, never fails a dictation's start.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { after, afterEach, before, describe, it } from "node:test";
import { promisify } from "node:util";
import { DICTATE_HOTKEY, dictate, overlayShown, signInToCloud, startTranscribingCloud, watchDictation } from "./dictate.mjs";
import { keys, startTextField, startTrayWatcher } from "./desktop.mjs";
import { launch, sleep, waitFor } from "./harness.mjs";
import { speech } from "./microphone.mjs";
import { soundServer, tonesIn } from "./soundServers.mjs";

const run = promisify(execFile);

const SPOKEN = "Call the plumber about the kitchen tap.";
// How soon a press on a sound server that does not answer shows its error:
// the program waits three seconds for the sound server.
const ERROR_SHOWN_WITHIN_MS = 5_500;
const TRANSCRIBED = "Call the plumber about the kitchen tap.";
// How soon a stop press on a sound server that hangs ends the dictation: the
// program waits three seconds for the microphone's release, then goes on
// with what it heard.
const HUNG_STOP_ENDS_WITHIN_MS = 5_500;

describe("sound devices that come late, have no output or never exist", () => {
  let cloud;
  let spoken;
  // What one test started; stopped after it.
  let server;
  let app;
  let field;

  let watcher;

  before(async () => {
    // A desktop with a tray, started at login: no window of the program
    // comes to the front meanwhile.
    watcher = await startTrayWatcher();
    cloud = await startTranscribingCloud(TRANSCRIBED);
    spoken = await speech(SPOKEN);
  });
  afterEach(async () => {
    await field?.stop();
    // The token lives in the session's keyring, which other tests share.
    await app?.pages.get("settings")?.call("set_setting", { key: "auth_token", value: "" }).catch(() => {});
    await app?.stop();
    await server?.stop();
    [field, app, server] = [];
  });
  after(async () => {
    await cloud?.stop();
    await watcher?.stop();
  });

  /** The program on the test's sound server, signed in to the fake cloud service, its dictations watched. */
  async function startProgram() {
    app = await launch({ args: ["--autostart"], env: { PULSE_SERVER: server.address } });
    const settings = await app.window("settings");
    await signInToCloud(settings, cloud, "tok-sound");
    return { settings, recorder: await app.window("recorder"), watched: await watchDictation(settings) };
  }

  /** Another program's text field, in front: where the dictation goes. */
  async function fieldInFront() {
    field ??= await startTextField("Notes");
    await run("xdotool", ["windowactivate", "--sync", field.window]);
    const { stdout: active } = await run("xdotool", ["getactivewindow"]);
    assert.equal(active.trim(), field.window, "the text field is in front");
  }

  /** The transcript pasted into the text field after its line `since`. */
  async function pastedSince(watched, since) {
    return field.next(`text ${TRANSCRIBED}`, { since, timeout: 30_000 }).catch(async (error) => {
      throw new Error(`${error.message}\nresults: ${JSON.stringify(await watched.results())}\n--- program output ---\n${app.output()}`);
    });
  }

  /**
   * Dictates into the text field (`whileRecording` runs once the program
   * records) and checks the pasted text and the history row.
   */
  async function dictationPastedAndKept({ settings, watched }, whileRecording = async () => {}) {
    const since = field.lines.length;
    await dictate(watched, async () => {
      await whileRecording();
      await server.speak(spoken);
    });
    assert.equal(await pastedSince(watched, since), `text ${TRANSCRIBED}`);
    const rows = await waitFor(async () => {
      const history = (await settings.call("get_history", { limit: 5 })).value;
      return history?.length ? history : null;
    }, { what: "the history row" });
    assert.equal(rows.length, 1);
    assert.equal(rows[0].polished_text, TRANSCRIBED);
    assert.match(rows[0].audio_path ?? "", /^\d+\.opus$/);
  }

  it("records at the first press once a sound server that started after the program is up, and plays the tones on its output", async () => {
    server = await soundServer();
    const program = await startProgram();
    // The program's first look at the devices: no sound server yet.
    const before = await program.settings.call("list_audio_devices");
    assert.equal(before.ok, true);
    assert.ok(!before.value.some((device) => device.name === "pulse"), JSON.stringify(before.value));

    await server.start({ microphone: true, speakers: true });
    const speakers = await server.listen();
    await fieldInFront();
    await dictationPastedAndKept(program);
    await waitFor(async () => !(await overlayShown(app.pid)), { what: "the overlay hidden after the paste" });

    // The start tone and the stop tone, on the server's output.
    const heard = tonesIn(await speakers.stop());
    assert.equal(heard.length, 2, `two tones: ${JSON.stringify(heard)}`);
    for (const [tone, hz] of [[heard[0], 880], [heard[1], 660]]) {
      assert.ok(Math.abs(tone.hz - hz) < hz * 0.02, `a tone of ${hz} Hz: ${JSON.stringify(tone)}`);
      assert.ok(tone.peak > 0.05 && tone.peak < 0.2, `a soft tone (gain 0.15): ${JSON.stringify(tone)}`);
    }
    // The device list follows the system too.
    const devices = (await program.settings.call("list_audio_devices")).value;
    assert.ok(devices.some((device) => device.name === "pulse"), JSON.stringify(devices));
  });

  it("records, shows the overlay and pastes on a sound server with a microphone and no output", async () => {
    server = await soundServer();
    await server.start({ microphone: true });
    assert.deepEqual(await server.devices(), { sinks: [], sources: ["microphone"] });
    const program = await startProgram();
    await fieldInFront();
    await dictationPastedAndKept(program, async () => {
      assert.ok(await overlayShown(app.pid), "the overlay while recording");
    });
  });

  /** The overlay's error line, once it shows one. */
  async function errorLine(recorder, timeout) {
    return waitFor(
      async () => (await recorder.run(() => document.querySelector("[role=alert]")?.textContent ?? null)).value,
      { what: "the error line", timeout },
    );
  }

  it("shows the error within seconds of a press on a hung sound server, answers the settings page meanwhile, and records once the server runs again", async () => {
    server = await soundServer();
    await server.start({ microphone: true });
    const program = await startProgram();
    // The program has looked at the devices: the press opens the microphone of that look.
    const listed = await program.settings.call("list_audio_devices");
    assert.ok(listed.ok && listed.value.some((device) => device.name === "pulse"), JSON.stringify(listed));
    await fieldInFront();

    await server.hang();
    const pressed = Date.now();
    await keys(DICTATE_HOTKEY);
    // While the press waits for the sound server, a listing asked for waits
    // behind it, and a command that needs no sound answers before it.
    const first = await program.settings.run(() => {
      const bridge = window.__tarnwickBridge;
      const named = (name) => () => name;
      return Promise.race([
        bridge.invoke("list_audio_devices").then(named("list_audio_devices"), named("list_audio_devices")),
        bridge.invoke("get_settings").then(named("get_settings")),
      ]);
    });
    assert.equal(first.value, "get_settings");
    assert.equal(await errorLine(program.recorder, ERROR_SHOWN_WITHIN_MS), "Something went wrong");
    const shownAfter = Date.now() - pressed;
    assert.ok(shownAfter < ERROR_SHOWN_WITHIN_MS, `the error showed ${shownAfter} ms after the press`);
    const [result] = await program.watched.results();
    assert.equal(result.error_kind, "microphone_unavailable");
    assert.match(app.output(), /^The sound system is not answering$/m);
    assert.equal((await program.settings.call("get_history")).value.length, 0);

    await server.resume();
    // The call left waiting ends once the server answers; the next listing then lists.
    await waitFor(async () => (await program.settings.call("list_audio_devices")).ok, {
      what: "the device list once the sound server answers again",
    });
    await waitFor(async () => !(await overlayShown(app.pid)), { what: "the overlay hidden after 4 s" });
    await fieldInFront();
    await dictationPastedAndKept(program);
  });

  it("ends a dictation within seconds when the sound server hangs during it, shows the error at a press meanwhile, and records once the server runs again", async () => {
    server = await soundServer();
    await server.start({ microphone: true });
    const program = await startProgram();
    await fieldInFront();

    // The user speaks, the server hangs, the user presses to stop.
    let since = field.lines.length;
    await dictate(program.watched, async () => {
      await server.speak(spoken);
      await sleep(400); // the end of the sound on its way through the server
      await server.hang();
    });
    const stopped = Date.now();
    await pastedSince(program.watched, since);
    const endedAfter = Date.now() - stopped;
    assert.ok(endedAfter < HUNG_STOP_ENDS_WITHIN_MS, `pasted ${endedAfter} ms after the stop`);
    assert.match(
      app.output(),
      /^The sound system is not answering at the stop: the recording goes on with the \d+\.\ds heard, and the microphone is released once it answers$/m,
    );
    const [kept] = await waitFor(async () => {
      const history = (await program.settings.call("get_history", { limit: 5 })).value;
      return history?.length ? history : null;
    }, { what: "the history row" });
    assert.equal(kept.polished_text, TRANSCRIBED);
    assert.match(kept.audio_path ?? "", /^\d+\.opus$/);

    // A press while the server still hangs: the reason within seconds.
    await waitFor(async () => !(await overlayShown(app.pid)), { what: "the overlay hidden after the paste" });
    const pressed = Date.now();
    await keys(DICTATE_HOTKEY);
    assert.equal(await errorLine(program.recorder, ERROR_SHOWN_WITHIN_MS), "Something went wrong");
    const shownAfter = Date.now() - pressed;
    assert.ok(shownAfter < ERROR_SHOWN_WITHIN_MS, `the error showed ${shownAfter} ms after the press`);
    assert.equal((await program.watched.results()).at(-1).error_kind, "microphone_unavailable");

    // Once the server runs again, the microphone is let go and the next press records.
    await server.resume();
    const lateRelease = /^The microphone was released \d+\.\ds after the stop, once the sound system answered$/m;
    await waitFor(async () => lateRelease.test(app.output()), { what: "the late release in the log" });
    await waitFor(async () => !(await overlayShown(app.pid)), { what: "the overlay hidden after 4 s" });
    await fieldInFront();
    since = field.lines.length;
    await dictate(program.watched, () => server.speak(spoken));
    await pastedSince(program.watched, since);
    const rows = await waitFor(async () => {
      const history = (await program.settings.call("get_history", { limit: 5 })).value;
      return history?.length === 2 ? history : null;
    }, { what: "the second history row" });
    assert.notEqual(rows[0].audio_path, rows[1].audio_path);
  });

  it("starts every dictation while the device list is asked for again and again", async () => {
    server = await soundServer();
    await server.start({ microphone: true });
    const { settings } = await startProgram();
    // Listings one after the other, and spaced out. Each start waits until
    // its recording runs (two levels since it started: a cancelled one may
    // send one more) or it fails, and is cancelled: a cancelled recording
    // sends no result, so every result is a start that failed.
    for (const listEveryMs of [0, 50, 350]) {
      const { value: outcome } = await settings.run(async (listEveryMs) => {
        const bridge = window.__tarnwickBridge;
        let levels = 0;
        const failedStarts = [];
        let wake;
        const until = (check) =>
          new Promise((resolve) => {
            wake = () => check() && resolve();
            wake();
          }).finally(() => (wake = undefined));
        await bridge.listen("audio:level", () => ((levels += 1), wake?.()));
        await bridge.listen("asr:result", (e) => (failedStarts.push(e.payload), wake?.()));
        let listing = true;
        const listings = { answered: 0, failed: [] };
        const lister = (async () => {
          while (listing) {
            await bridge.invoke("list_audio_devices").then(
              () => (listings.answered += 1),
              (error) => listings.failed.push(error),
            );
            if (listEveryMs) await new Promise((resolve) => setTimeout(resolve, listEveryMs));
          }
        })();
        for (let start = 0; start < 15; start++) {
          const failedBefore = failedStarts.length;
          await bridge.invoke("start_recording");
          const levelsAtStart = levels;
          await until(() => levels >= levelsAtStart + 2 || failedStarts.length > failedBefore);
          await bridge.invoke("cancel_recording");
        }
        listing = false;
        await lister;
        return { failedStarts, listings };
      }, listEveryMs);
      assert.deepEqual(outcome.failedStarts, [], `listing every ${listEveryMs} ms`);
      assert.deepEqual(outcome.listings.failed, [], `listing every ${listEveryMs} ms`);
      assert.ok(outcome.listings.answered > 0, `listing every ${listEveryMs} ms`);
    }
    assert.doesNotMatch(app.output(), /^(No input device available|Failed to (get input config|build input stream|play stream)|The sound system is not answering)/m);
  });

  it("shows why when there is no input device, and dictates at the next press once a microphone exists", async () => {
    server = await soundServer();
    await server.start();
    assert.deepEqual(await server.devices(), { sinks: [], sources: [] });
    const program = await startProgram();
    await fieldInFront();

    await keys(DICTATE_HOTKEY);
    const [result] = await waitFor(async () => {
      const results = await program.watched.results();
      return results.length ? results : null;
    }, { what: "the failed dictation's result" });
    assert.equal(result.error_kind, "microphone_unavailable");
    assert.ok(await overlayShown(app.pid), "the overlay shows the error");
    const alert = await waitFor(
      async () => (await program.recorder.run(() => document.querySelector("[role=alert]")?.textContent ?? null)).value,
      { what: "the error line" },
    );
    assert.equal(alert, "Something went wrong");
    // The cause, in the words of the log: a server without devices may still
    // offer its ALSA device, which then has no configuration to record with.
    assert.match(app.output(), /^(No input device available|Failed to get input config: .+)$/m);
    await waitFor(async () => !(await overlayShown(app.pid)), { what: "the overlay hidden after 4 s" });

    await server.addMicrophone();
    await fieldInFront();
    await dictationPastedAndKept(program);
  });
});
