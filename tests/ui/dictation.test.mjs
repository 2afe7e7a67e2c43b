// One dictation from key press to pasted text, all real: first under a window
// manager that focuses every new window and under openbox, stopped with a
// click on the overlay's ✓, and with the language picker typed into, each
// pasted where the user was; then under the test display's window manager, the
// hotkey pressed through XTEST while another program's text field has the
// focus, espeak-ng speech played into the test microphone, the fake cloud
// service transcribing it, and the text pasted into that field; then its
// history row and its archived recording.
// Then, in the same session: a text the service made of a raw transcript
// that the filter empties ("thank you") keeps its row and its recording; and
// beside another program holding a write transaction on the database, the
// paste and the clipboard's restore come at once, and the row once it lets go;
// pastes that come close together (paste-last twice, paste-last during a
// dictation's paste) each put exactly their own text into the field, and so
// does a paste into a field whose program is stopped across it, beside a
// clipboard manager that asks all the while; the user's clipboard text is
// back after each, also one larger than a page's call can carry, and a long
// one that xclip holds while a clipboard manager polls it; a program that
// holds the clipboard stopped holds up no paste; paste-last pressed
// through XTEST pastes at each press and leaves no key down, also when its
// holder lets go as the paste does, or at two presses 50 ms apart; and while a
// retry of a history entry waits for the service, paste-last pastes into the
// window where it was pressed, and a dictation starts at once.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { mkdir, mkdtemp, readdir, rm, stat, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { promisify } from "node:util";
import {
  DICTATE_HOTKEY,
  PASTE_LAST_HOTKEY,
  dictate,
  overlayPlace,
  overlayShown,
  signInToCloud,
  startDictation,
  startTranscribingCloud,
  watchDictation,
} from "./dictate.mjs";
import {
  holdKeysUntilLetGo,
  keys,
  keysDown,
  replaceWindowManager,
  startClipboardPeer,
  startTextField,
  startTrayWatcher,
  startXclip,
  typeText,
  watchFocus,
} from "./desktop.mjs";
import { sqliteShellInTransaction } from "./fixtures.mjs";
import { launch, sleep, waitFor } from "./harness.mjs";
import { holdMicrophone, speech } from "./microphone.mjs";

const run = promisify(execFile);

const SPOKEN = "Please send the quarterly report to the whole team before Friday.";
const TRANSCRIBED = "Send the quarterly report to the team by Friday.";

describe("one dictation from key press to pasted text", () => {
  let cloud;
  let app;
  let settings;
  let field;
  let microphone;
  let watcher;
  let watched;
  before(async () => {
    // A desktop with a tray, started at login: no window of the program comes
    // to the front meanwhile.
    watcher = await startTrayWatcher();
    cloud = await startTranscribingCloud(TRANSCRIBED);
    app = await launch({ args: ["--autostart"] });
    settings = await app.window("settings");
    await signInToCloud(settings, cloud, "tok-dictation");
    watched = await watchDictation(settings);
  });
  after(async () => {
    await microphone?.release();
    await field?.stop();
    // The token lives in the session's keyring, which other tests share.
    await settings?.call("set_setting", { key: "auth_token", value: "" });
    await app?.stop();
    await cloud?.stop();
    await watcher?.stop();
  });

  // The overlay hides once the paste sequence has ended, the clipboard's text
  // put back, or once an error has shown for its 4 s.
  const dictationOver = () => waitFor(async () => !(await overlayShown(app.pid)), { what: "the overlay hidden" });

  /** Waits until the field's program (or `reader`'s) reads `text` from the clipboard. */
  const clipboardHolds = (text, what, timeout, reader = field) =>
    waitFor(
      async () => {
        reader.send("clip-get");
        return (await reader.next("clip")) === `clip ${text}`;
      },
      { timeout, what },
    );

  /** Where the overlay is on screen, once it is shown. */
  async function overlayShownAt() {
    const { x, y, width, height } = await waitFor(() => overlayPlace(app.pid), { what: "the overlay shown" });
    return { x, y, width, height };
  }
  // 300 x 80 at the bottom centre of the 1920 x 1080 test screen, 80 above its edge; grown upwards.
  const PILL_PLACE = { x: 810, y: 920, width: 300, height: 80 };
  const PICKER_PLACE = { x: 810, y: 600, width: 300, height: 400 };
  const placedAt = (place, what) =>
    waitFor(async () => JSON.stringify(await overlayShownAt()) === JSON.stringify(place), { what });

  /**
   * Clicks, with the real pointer, the middle of the first element of the
   * overlay's page that `selector` finds (with `text` as its whole text, when given).
   */
  async function clickInOverlay(selector, text = null) {
    const recorder = await app.window("recorder");
    const middle = await waitFor(async () => {
      const { value } = await recorder.run(
        (selector, text) => {
          const found = [...document.querySelectorAll(selector)].find((element) => text === null || element.textContent === text);
          const box = found?.getBoundingClientRect();
          return box ? { x: box.x + box.width / 2, y: box.y + box.height / 2 } : null;
        },
        selector,
        text,
      );
      return value;
    }, { what: `${selector} ${text ?? ""} in the overlay` });
    const { x, y } = await overlayShownAt();
    await run("xdotool", ["mousemove", "--sync", String(x + Math.round(middle.x)), String(y + Math.round(middle.y)), "click", "1"]);
  }

  // Each under IceWM, which gives the focus to every new window that takes
  // input (as fluxbox or dwm do), first, while the overlay has never been
  // shown (GTK maps a window for the first time without the user time that
  // asks for no focus), then under openbox. The overlay's buttons take
  // no focus; its language picker takes the keys while its search field is
  // open and gives them back as it closes.
  it("pastes where the user was, a dictation stopped with ✓ and one in whose picker the user typed, under any window manager, with the overlay in its place again", async () => {
    const spoken = await speech(SPOKEN);
    const dictationsAsked = async () => (await cloud.requests()).filter((request) => request.target === "/api/v1/dictate");
    for (const [manager, command] of [["IceWM", ["icewm", "--replace"]], ["openbox"]]) {
      const notes = await startTextField(`Notes under ${manager}`);
      const other = command && (await replaceWindowManager(command));
      try {
        await run("xdotool", ["windowactivate", "--sync", notes.window]);
        notes.send(`clip-set ${USERS_TEXT}`);
        await notes.next("clip-set");

        // Stopped with ✓: the click leaves the keys in the field, and the paste lands there.
        const focus = watchFocus();
        let focused;
        try {
          const held = await holdMicrophone();
          try {
            await startDictation(watched);
            await placedAt(PILL_PLACE, `the overlay in its place under ${manager}`);
            await held.play(spoken);
            await sleep(400);
            await clickInOverlay('[data-testid="confirm"]');
          } finally {
            await held.release();
          }
          await notes.next(`text ${TRANSCRIBED}`, { since: 0, timeout: 30_000 });
          await dictationOver();
        } finally {
          focused = await focus.stop();
        }
        assert.deepEqual(focused, [notes.window], `only the field had the focus under ${manager}`);
        await clipboardHolds(USERS_TEXT, "the user's text back on the clipboard", 5_000, notes);

        // The picker grows the overlay upwards and takes the keys for its search;
        // a language picked with a click closes it, and the keys go back to the field.
        notes.send("clear");
        await notes.next("text ");
        const since = notes.lines.length;
        const askedBefore = (await dictationsAsked()).length;
        const translatedToGerman = () => app.output().split('translate=Some("German")').length - 1;
        const germanBefore = translatedToGerman();
        const held = await holdMicrophone();
        try {
          await startDictation(watched);
          await clickInOverlay('button[title="Translate off"]');
          const recorder = await app.window("recorder");
          await waitFor(async () => (await recorder.run(() => document.activeElement?.placeholder)).value === "Search language...", {
            what: "the picker's search field focused",
          });
          await placedAt(PICKER_PLACE, "the overlay grown for the picker");
          await typeText("germ");
          await waitFor(async () => (await recorder.run(() => document.activeElement?.value)).value === "germ", {
            what: "the search field typed into",
          });
          await clickInOverlay("button", "German / Deutsch");
          await placedAt(PILL_PLACE, "the overlay back in its place, whole");
          await waitFor(async () => (await run("xdotool", ["getwindowfocus"])).stdout.trim() === notes.window, {
            what: "the keys back in the field",
          });
          await held.play(spoken);
          await sleep(400);
          await keys(DICTATE_HOTKEY);
        } finally {
          await held.release();
        }
        await notes.next(`text ${TRANSCRIBED}`, { since, timeout: 30_000 });
        await dictationOver();
        assert.equal((await dictationsAsked()).length, askedBefore + 1);
        assert.equal(translatedToGerman(), germanBefore + 1, "the search field took the typing");
        assert.deepEqual(await settings.call("set_setting", { key: "translation_target", value: "none" }), { ok: true, value: null });
      } finally {
        await other?.restore();
        await notes.stop();
      }
    }
  });

  it("pastes the service's text into the field in front, keeps a history row and an archived recording that decodes", async () => {
    const spoken = await speech(SPOKEN);
    field = await startTextField("Notes");
    const { stdout: active } = await run("xdotool", ["getactivewindow"]);
    assert.equal(active.trim(), field.window, "the text field is in front");
    const seenBefore = (await watched.seen()).length;
    const dictatedBefore = (await cloud.requests()).filter((request) => request.target === "/api/v1/dictate").length;
    const [newestBefore] = await history();

    microphone = await holdMicrophone();
    await dictate(watched, () => microphone.play(spoken));

    const pasted = await field.next(`text ${TRANSCRIBED}`, { since: 0, timeout: 30_000 });
    assert.equal(pasted, `text ${TRANSCRIBED}`);
    assert.deepEqual((await watched.seen()).slice(seenBefore), ["hotkey:start", "hotkey:stop", "asr:result"]);
    const { stdout: stillActive } = await run("xdotool", ["getactivewindow"]);
    assert.equal(stillActive.trim(), field.window, "the overlay never took the focus");
    await dictationOver();
    await microphone.release();
    microphone = undefined;

    const dictations = (await cloud.requests()).filter((request) => request.target === "/api/v1/dictate").slice(dictatedBefore);
    assert.equal(dictations.length, 1);
    assert.equal(dictations[0].headers.authorization, "Bearer tok-dictation");

    const rows = await waitFor(async () => {
      const history = (await settings.call("get_history", { limit: 5 })).value;
      const fresh = history?.filter((row) => !newestBefore || row.id > newestBefore.id);
      return fresh?.length ? fresh : null;
    }, { what: "the history row" });
    assert.equal(rows.length, 1);
    assert.equal(rows[0].polished_text, TRANSCRIBED);
    assert.equal(rows[0].raw_text, TRANSCRIBED.toLowerCase());
    assert.match(rows[0].audio_path ?? "", /^\d+\.opus$/);

    // The archived recording decodes, and holds at least the speech.
    const archived = join(app.home, ".tarnwick", "audio", rows[0].audio_path);
    const decoded = await mkdtemp(join(tmpdir(), "tarnwick-decoded-"));
    try {
      const wav = join(decoded, "recording.wav");
      await run("opusdec", ["--quiet", "--rate", "16000", archived, wav]);
      const seconds = ((await stat(wav)).size - 44) / 2 / 16_000;
      assert.ok(seconds >= spoken.length / 16_000, `${seconds.toFixed(2)} s decoded`);
    } finally {
      await rm(decoded, { recursive: true, force: true });
    }
  });

  it("ends a dictation with its error when the service fails with bodies of 100 MiB, reading little of them", async () => {
    const huge = { status: 500, body: "Service down: ", contentType: "text/plain", length: 100 * 1024 * 1024 };
    await cloud.script("POST /api/v1/dictate", [huge, huge, huge]);
    const dictations = async () => (await cloud.requests()).filter((request) => request.target === "/api/v1/dictate");
    const dictatedBefore = (await dictations()).length;
    const seenBefore = (await watched.seen()).length;
    const resultsBefore = (await watched.results()).length;
    const rowsBefore = (await settings.call("get_history", { limit: 5 })).value.length;

    const spoken = await speech(SPOKEN);
    microphone = await holdMicrophone();
    await dictate(watched, () => microphone.play(spoken));
    // Read whole, the three bodies would hold it for many seconds: the bytes
    // the service got out show that it was not.
    const [result] = await waitFor(async () => {
      const results = (await watched.results()).slice(resultsBefore);
      return results.length ? results : null;
    }, { timeout: 60_000, what: "the dictation's result" });
    await microphone.release();
    microphone = undefined;

    assert.equal(result.error_kind, "asr_failed");
    assert.deepEqual((await watched.seen()).slice(seenBefore), ["hotkey:start", "hotkey:stop", "asr:result"]);
    assert.equal((await dictations()).length - dictatedBefore, 3);
    const sent = await cloud.madeBodiesSent();
    assert.equal(sent.length, 3);
    for (const bytes of sent) assert.ok(bytes < 16 * 1024 * 1024, `${bytes} bytes of a 100 MiB body went out`);
    assert.match(
      app.output(),
      /\[asr\] Cloud dictate failed: Cloud dictation failed after 3 attempts\. .*Last error: HTTP 500 Internal Server Error: Service down: x+…\n/,
    );
    assert.equal((await settings.call("get_history", { limit: 5 })).value.length, rowsBefore);
  });

  /**
   * Dictates `spoken` into the text field in front (started if need be), emptied first; resolves
   * with the field's line count before the paste, and the dictation's results.
   */
  async function dictateIntoTheField(spoken) {
    // A press while the dictation before still shows would not start one.
    await dictationOver();
    field ??= await startTextField("Notes");
    field.send("clear");
    await field.next("text ");
    const since = field.lines.length;
    return { since, results: await dictateInFront(spoken) };
  }

  /** Dictates `spoken` into the window in front; resolves with a reader of the dictation's results. */
  async function dictateInFront(spoken) {
    const resultsBefore = (await watched.results()).length;
    const held = await holdMicrophone();
    try {
      await dictate(watched, () => held.play(spoken));
    } finally {
      await held.release();
    }
    return async () => (await watched.results()).slice(resultsBefore);
  }

  const history = async () => (await settings.call("get_history", { limit: 1 })).value;
  const storedAfter = (before) =>
    waitFor(async () => {
      const [newest] = await history();
      return newest && newest.id !== before?.id ? newest : null;
    }, { what: "the dictation's history row" });

  it("keeps the row and the recording of the service's text for a raw transcript the filter empties", async () => {
    // What a short spoken "Thank you." gives: the raw transcript is one that
    // speech models make up from noise, the text is what the user said.
    await cloud.script("POST /api/v1/dictate", [{ body: { raw_text: "thank you", final_text: "Thank you.", language: "en" } }]);
    const [before] = await history();
    const { since, results } = await dictateIntoTheField(await speech("Thank you, thank you."));

    await field.next("text Thank you.", { since, timeout: 30_000 });
    const [result] = await results();
    assert.equal(result.raw_text, "");
    assert.equal(result.store, true);
    assert.match(result.audio_file ?? "", /^\d+\.opus$/, "the result names its recording");
    const row = await storedAfter(before);
    assert.deepEqual([row.raw_text, row.polished_text, row.audio_path], ["Thank you.", null, result.audio_file]);
    assert.ok((await readdir(join(app.home, ".tarnwick", "audio"))).includes(result.audio_file), "the recording stays with its row");
  });

  it("pastes and puts the clipboard back at once beside another program writing, and stores the row once it lets go", async () => {
    // The dictation before has put its clipboard text back by now.
    await dictationOver();
    field ??= await startTextField("Notes");
    field.send("clip-set copied by the user");
    await field.next("clip-set");
    const [before] = await history();
    // The sqlite3 shell holds the database's write lock: the dictation's
    // save waits for it, up to SQLite's busy time-out of 5 s.
    const writer = await sqliteShellInTransaction(join(app.home, ".tarnwick", "tarnwick.db"), "BEGIN IMMEDIATE", "SELECT 'writing'");
    try {
      assert.equal(writer.answer, "writing");
      const { since, results } = await dictateIntoTheField(await speech(SPOKEN));
      await waitFor(async () => (await results()).length > 0, { timeout: 30_000, what: "the dictation's result" });
      // While the save still waits: the text is pasted, and the user's text is back.
      await field.next(`text ${TRANSCRIBED}`, { since, timeout: 3_000 });
      await clipboardHolds("copied by the user", "the user's text back on the clipboard", 1_000);
    } finally {
      await writer.end();
    }
    const row = await storedAfter(before);
    assert.equal(row.raw_text, TRANSCRIBED.toLowerCase());
    assert.match(row.audio_path ?? "", /^\d+\.opus$/);
  });

  const USERS_TEXT = "the user's own text";
  const usersTextBack = (what) => clipboardHolds(USERS_TEXT, `the user's text back on the clipboard ${what}`, 5_000);

  /** The field in front, emptied, with the user's own text on the clipboard. */
  async function emptyFieldWithUsersText() {
    await dictationOver();
    field ??= await startTextField("Notes");
    if (field.text() !== "") {
      field.send("clear");
      await field.next("text ");
    }
    field.send(`clip-set ${USERS_TEXT}`);
    await field.next("clip-set");
  }

  /** Sends the events to the pages from inside the settings page, `apartMs` apart (no hotkey timing in the way). */
  const sendApart = (events, apartMs) =>
    settings.run(
      (events, apartMs) => events.forEach(([event, payload], i) => setTimeout(() => window.__tarnwickBridge.emit(event, payload), i * apartMs)),
      events,
      apartMs,
    );
  const newestText = async () => {
    const [newest] = await history();
    return newest.polished_text || newest.raw_text;
  };
  const forgedResult = (text) => ({ text, raw_text: text, needs_polish: false, is_final: true, audio_duration_secs: 1, store: true });

  it("pastes exactly its own text at each of two pastes close together, and the user's text is back after the last", async () => {
    for (const [what, first, apartMs] of [
      ["paste-last twice, 50 ms apart", ["paste:last"], 50],
      ["paste-last twice, 150 ms apart", ["paste:last"], 150],
      ["paste-last 100 ms into a dictation's paste", ["asr:result", forgedResult("Pasted by its dictation.")], 100],
    ]) {
      await emptyFieldWithUsersText();
      const since = field.lines.length;
      await sendApart([first, ["paste:last"]], apartMs);
      // Paste-last pastes the newest entry: the dictation's own, when one came first.
      const text = first[0] === "asr:result" ? first[1].text : await newestText();
      await field.next(`text ${text}${text}`, { since, timeout: 5_000 });
      await usersTextBack(`after ${what}`);
      assert.equal(field.text(), `${text}${text}`, what);
    }
  });

  // Beside a clipboard manager that asks for the clipboard as it changes hands
  // and every 200 ms: only the field's own request is the paste's.
  it("pastes into a field whose program is stopped across the paste beside a clipboard manager, and puts the user's text back once it took it", async () => {
    const manager = await startClipboardPeer(["poll", "200"]);
    try {
      const dictated = "Dictated into a stopped field.";
      for (const [what, event, text] of [
        ["paste-last", ["paste:last"], await newestText()],
        ["a dictation", ["asr:result", forgedResult(dictated)], dictated],
      ]) {
        await emptyFieldWithUsersText();
        // Copied in a program that goes on running (here: ours), not in the one that stops.
        assert.deepEqual(await settings.call("plugin:clipboard-manager|write_text", { text: USERS_TEXT }), { ok: true, value: null });
        const since = field.lines.length;
        const asked = manager.lines.length;
        field.suspend();
        try {
          await sendApart([event], 0);
          await sleep(1000);
        } finally {
          field.resume();
        }
        await field.next(`text ${text}`, { since, timeout: 5_000 });
        await usersTextBack(`after ${what} into a stopped field`);
        assert.equal(field.text(), text, what);
        assert.ok(manager.lines.slice(asked).includes(`got ${text}`), `the manager asked for the text of ${what} meanwhile`);
      }
    } finally {
      await manager.stop();
    }
  });

  it("pastes at once where paste-last was pressed while the program that holds the clipboard is stopped, and says why the clipboard comes back empty", async () => {
    await emptyFieldWithUsersText();
    const owner = await startClipboardPeer(["own", USERS_TEXT]);
    try {
      owner.suspend();
      const text = await newestText();
      const since = field.lines.length;
      await keys(PASTE_LAST_HOTKEY);
      await field.next(`text ${text}`, { since, timeout: 3_000 });
      await clipboardHolds("", "the empty text on the clipboard", 2_000);
      assert.match(app.output(), /\[paste\] the clipboard's text is not kept, and the paste goes on as with an empty clipboard: the program that holds the clipboard did not answer within 2000 ms/);
    } finally {
      owner.resume();
      await owner.stop();
    }
  });

  /** What the field's program reads on the clipboard, once that is a long text ("clip <text>"). */
  const longTextBack = (what) =>
    waitFor(
      async () => {
        field.send("clip-get");
        const clip = await field.next("clip", { timeout: 20_000 });
        return clip.length > 100 ? clip : null;
      },
      { timeout: 20_000, what },
    );

  it("puts a user's clipboard text larger than a page's call back whole", async () => {
    await emptyFieldWithUsersText();
    // 4.5 MiB, with the quotes and backslashes a page's call would escape.
    const large = `"\\${"a\"b\\c ".repeat(786_432)}`;
    field.send(`clip-set ${large}`);
    await field.next("clip-set");
    const text = await newestText();
    const since = field.lines.length;
    await sendApart([["paste:last"]], 0);
    await field.next(`text ${text}`, { since, timeout: 5_000 });
    const back = await longTextBack("the user's large text back on the clipboard");
    assert.equal(back.length, `clip ${large}`.length);
    assert.ok(back === `clip ${large}`, "the user's text came back whole");
  });

  // xclip serves one requestor at a time: a request that comes while it
  // sends a long text in parts to a clipboard manager is dropped.
  it("puts back whole a long text that xclip holds while a clipboard manager polls it, after paste-last", async () => {
    await emptyFieldWithUsersText();
    const long = "output of a command, 世界; ".repeat(300_000);
    const xclip = await startXclip(long);
    const manager = await startClipboardPeer(["poll", "50"]);
    try {
      await manager.next("receiving in parts", { since: 0 });
      const text = await newestText();
      const since = field.lines.length;
      await keys(PASTE_LAST_HOTKEY);
      await field.next(`text ${text}`, { since, timeout: 5_000 });
      await manager.stop();
      const back = await longTextBack("the user's long text back on the clipboard");
      assert.equal(back.length, `clip ${long}`.length);
      assert.ok(back === `clip ${long}`, "the user's text came back whole");
    } finally {
      await manager.stop();
      await xclip.stop();
    }
  });

  // Pressed through XTEST, as key macros, on-screen keyboards and remote
  // desktops type: their presses and releases fall around the paste's own
  // keys however they come.
  it("pastes at each paste-last press through XTEST, typing nothing else and leaving no key down", async () => {
    const text = await newestText();
    const pastedAndNoKeyDown = async (times, what) => {
      await usersTextBack(`after ${what}`);
      assert.equal(field.text(), text.repeat(times), what);
      assert.deepEqual(await keysDown(), [], `no key down after ${what}`);
    };
    // A holder that lets go of Ctrl+Shift just after the paste let go of them.
    await emptyFieldWithUsersText();
    let since = field.lines.length;
    await holdKeysUntilLetGo("Control_L+Shift_L", "l");
    await field.next(`text ${text}`, { since, timeout: 5_000 });
    await pastedAndNoKeyDown(1, "a press whose holder let go with the paste");
    for (const round of [1, 2, 3]) {
      await emptyFieldWithUsersText();
      since = field.lines.length;
      await run("xdotool", ["key", PASTE_LAST_HOTKEY, "sleep", "0.05", "key", PASTE_LAST_HOTKEY]);
      await field.next(`text ${text}${text}`, { since, timeout: 5_000 });
      await pastedAndNoKeyDown(2, `two presses 50 ms apart (round ${round})`);
    }
  });

  // Last: the retry's upload is answered only after the 30 s of its first attempt, by the next reply.
  it("pastes the last dictation into the window where paste-last was pressed, and starts a dictation, while a retry waits for the service", async () => {
    await dictationOver();
    const audio = join(app.home, ".tarnwick", "audio");
    await mkdir(audio, { recursive: true });
    await writeFile(join(audio, "1600000000000.opus"), "an older recording");
    const older = await settings.call("save_history", { rawText: "an older dictation", audioPath: "1600000000000.opus" });
    await settings.call("save_history", { rawText: "the newest dictation", polishedText: "The newest dictation." });
    const uploads = async () => (await cloud.requests()).filter((request) => request.target === "/api/v1/dictate").length;
    const uploadsBefore = await uploads();
    await cloud.script("POST /api/v1/dictate", [{ body: { raw_text: "retried", final_text: "Retried." }, delayMs: 60_000 }]);
    // The History tab's retry: its upload waits for the service, beyond the end of this test.
    await settings.run((id) => {
      window.retryAnswered = false;
      void window.__tarnwickBridge.invoke("retry_history", { id }).finally(() => (window.retryAnswered = true));
    }, older.value);
    const retryAnswered = async () => (await settings.run(() => window.retryAnswered)).value;

    const spoken = await speech(SPOKEN);
    field ??= await startTextField("Notes");
    if (field.text() !== "") {
      field.send("clear");
      await field.next("text ");
    }
    const other = await startTextField("Other");
    try {
      await run("xdotool", ["windowactivate", "--sync", field.window]);
      const since = field.lines.length;
      await keys(PASTE_LAST_HOTKEY);
      await field.next("text The newest dictation.", { since });

      // The user has moved on to another window, and dictates there.
      await run("xdotool", ["windowactivate", "--sync", other.window]);
      const results = await dictateInFront(spoken);
      await other.next(`text ${TRANSCRIBED}`, { since: 0, timeout: 30_000 });
      assert.equal((await results()).length, 1);
      await dictationOver();
      const textsSince = (each, line) => each.lines.slice(line).filter((shown) => shown.startsWith("text "));
      assert.ok(!textsSince(other, 0).some((shown) => shown.includes("newest")), "nothing of paste-last in the other window");
      assert.equal(other.text(), TRANSCRIBED);
      assert.ok(!textsSince(field, since).some((shown) => shown.includes(TRANSCRIBED)), "nothing of the dictation in paste-last's window");
      assert.equal(field.text(), "The newest dictation.");
      assert.equal(await retryAnswered(), false, "the retry still waits for the service");
      assert.equal(await uploads(), uploadsBefore + 1, "the dictation's upload answered, the retry's not");
    } finally {
      await other.stop();
    }
  });
});
