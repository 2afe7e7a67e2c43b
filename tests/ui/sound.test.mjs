// Sound devices as desktops have them, with the real program on a sound
// server of the test's own: one that starts after the program (as at login),
// one with a microphone and no output, one with no device at all until a
// microphone comes. Each ends in a dictation pasted into another program's
// text field and kept in the history, or in a reason on the overlay.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { after, afterEach, before, describe, it } from "node:test";
import { promisify } from "node:util";
import { DICTATE_HOTKEY, dictate, overlayShown, signInToCloud, startTranscribingCloud, watchDictation } from "./dictate.mjs";
import { keys, startTextField, startTrayWatcher } from "./desktop.mjs";
import { launch, waitFor } from "./harness.mjs";
import { speech } from "./microphone.mjs";
import { soundServer, tonesIn } from "./soundServers.mjs";

const run = promisify(execFile);

const SPOKEN = "Call the plumber about the kitchen tap.";
const TRANSCRIBED = "Call the plumber about the kitchen tap.";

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
    const pasted = await field.next(`text ${TRANSCRIBED}`, { since, timeout: 30_000 }).catch(async (error) => {
      throw new Error(`${error.message}\nresults: ${JSON.stringify(await watched.results())}\n--- program output ---\n${app.output()}`);
    });
    assert.equal(pasted, `text ${TRANSCRIBED}`);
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
