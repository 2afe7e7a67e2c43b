// The settings window in the real program: its own requests to the fake
// cloud service (through the address the shell hands it, and CORS), the
// model download from the AI tab, the sign-in from the sidebar, hotkeys
// captured from real key presses (the current ones among them, and keys
// held past the keyboard's repeat delay) under several layouts and pressed,
// captures the user leaves for another window or desktop, and its look.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { mkdtemp, readFile, rm, symlink, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { promisify } from "node:util";
import { ORIGIN, launch, sleep, waitFor } from "./harness.mjs";
import { installTestBrowser, slowFileServer, startFakeCloud, writeWhisperModel } from "./fixtures.mjs";
import { holdKeyGrab, holdKeys, keys, setKeyboardLayout, startTextField, windowNamed } from "./desktop.mjs";
import { expectLook } from "./look.mjs";
import { holdMicrophone } from "./microphone.mjs";
import { click, invokeOk, reload, startHotkeyCapture, store, textOf, waitForText } from "./pageActions.mjs";
import { recordEvents } from "./pageEvents.mjs";

const run = promisify(execFile);

describe("the settings window against the fake cloud service", () => {
  let cloud;
  let home;
  let app;
  const env = () => ({ TARNWICK_PAGE_CLOUD_BASE: cloud.baseUrl });

  /** Starts the program again on the same home (its pages start afresh) and answers the settings page. */
  async function restart(extraEnv = {}) {
    await app?.stop();
    app = await launch({ home, env: { ...env(), ...extraEnv } });
    const page = await app.window("settings");
    await waitFor(async () => (await page.run(() => !!document.querySelector("nav"))).value, {
      what: "the main layout",
    });
    return page;
  }

  /** Shows the settings window at its configured size (a hidden window has no screenshot). */
  async function show(page) {
    await page.focus();
    await app.browser.setWindowRect(0, 0, 720, 500);
  }

  before(async () => {
    cloud = await startFakeCloud();
    home = await mkdtemp(join(tmpdir(), "tarnwick-ui-settings-"));
  });
  after(async () => {
    await app?.stop();
    await cloud?.stop();
    await rm(home, { recursive: true, force: true });
  });

  it("hands the page the fake service's address and refreshes the prompt texts at start, through a CORS preflight", async () => {
    await cloud.setDefault("GET /api/v1/config", {
      body: { prompt_email: "Replace the database.", prompt_general: "Polish gently (from the fake service).", language: "de", max_tokens: 5 },
    });
    const first = await launch({ home, env: env() });
    try {
      const page = await first.window("settings");
      assert.equal((await page.run(() => window.__tarnwickCloudBase)).value, cloud.baseUrl);
      await store(page, { onboarding_complete: "true", autostart_initialized: "true", auth_token: "tok-e2e" });
    } finally {
      await first.stop();
    }
    // A prompt file that leads to the program's own database is refused, and the log names both.
    const prompts = join(home, ".tarnwick", "prompts");
    const database = join(home, ".tarnwick", "tarnwick.db");
    await rm(join(prompts, "polish_email.txt"));
    await symlink("../tarnwick.db", join(prompts, "polish_email.txt"));

    app = await launch({ home, env: env() });
    const polish = join(prompts, "polish.txt");
    await waitFor(async () => (await readFile(polish, "utf8").catch(() => "")) === "Polish gently (from the fake service).", {
      what: "the prompt file written from the configuration",
    });
    assert.ok(
      app.output().includes(
        `[prompts] Cannot write ${prompts}/polish_email.txt (a link to ${prompts}/../tarnwick.db): ` +
          "a file of Tarnwick's own data directory, not a prompt\n",
      ),
      app.output(),
    );
    assert.equal((await readFile(database)).subarray(0, 16).toString("latin1"), "SQLite format 3\0");
    await rm(join(prompts, "polish_email.txt"));
    const requests = (await cloud.requests()).filter((request) => request.target === "/api/v1/config");
    const preflight = requests.find((request) => request.method === "OPTIONS");
    assert.ok(preflight, "the page's request was preflighted");
    assert.equal(preflight.headers.origin, ORIGIN);
    assert.match(preflight.headers["access-control-request-headers"], /authorization/i);
    const get = requests.find((request) => request.method === "GET");
    assert.equal(get.headers.authorization, "Bearer tok-e2e");
    assert.equal((await invokeOk(await app.window("settings"), "get_settings")).language, "auto", "the configuration sets no setting at start");
  });

  it("looks as it should on each tab, with the account block signed out and signed in", async () => {
    await store(await app.window("settings"), { auth_token: "" });
    let page = await restart();
    await show(page);
    for (const [tab, label, text] of [
      ["settings", "Settings", "Dictating Hotkey"],
      ["ai", "AI Processing", "Speech Recognition"],
      ["history", "History", "History"],
      ["vocabulary", "Vocabulary", "Vocabulary"],
      ["account", "Account", "Not signed in"],
      ["about", "About", "About"],
    ]) {
      await click(page, label);
      await waitForText(page, text, { selector: "main", what: `the ${tab} tab` });
      await sleep(400);
      await expectLook(page, `settings-${tab}`);
    }
    await store(page, { auth_token: "tok-e2e", auth_user_name: "Ada Lovelace", auth_user_email: "ada@example.com" });
    page = await restart();
    await show(page);
    await click(page, "Account");
    await waitForText(page, "ada@example.com");
    await sleep(400);
    await expectLook(page, "settings-account-signed-in");
  });

  it("signs in from the sidebar's button to the signed-in account block", async () => {
    const page = await app.window("settings");
    // A fresh program whose "browser" visits the sign-in page it is handed.
    await store(page, { auth_token: "" });
    const settings = await restart(await installTestBrowser(home));
    await cloud.setDefault("GET /api/v1/user/status", { body: { config: { prompt_chat: "Chat prompt from the service." } } });
    await click(settings, "Sign in");
    const visited = await waitFor(
      async () => (await cloud.requests()).find((request) => request.target.startsWith("/auth/signin?")),
      { what: "the browser's visit of the sign-in page", timeout: 15_000 },
    );
    const sessionId = new URL(visited.target, cloud.baseUrl).searchParams.get("session_id");
    assert.match(sessionId, /^[0-9a-f]{32}$/);
    await waitForText(settings, "Signing in...");
    await cloud.script("GET /auth/token", [
      { body: { status: "ok", token: "tok-signed-in", name: "Grace Hopper", email: "grace@example.com" } },
    ]);
    await waitForText(settings, "Grace Hopper", { what: "the signed-in account block" });
    const stored = await invokeOk(settings, "get_settings");
    assert.equal(stored.auth_user_email, "grace@example.com");
    const polls = (await cloud.requests()).filter((request) => request.target.startsWith("/auth/token?"));
    assert.ok(polls.every((request) => request.target === `/auth/token?session_id=${sessionId}`));
    assert.equal(await readFile(join(home, ".tarnwick", "prompts", "polish_chat.txt"), "utf8"), "Chat prompt from the service.");
  });

  it("takes a dictate hotkey captured from real key presses: the new one starts a dictation, the old one no longer does", async () => {
    const page = await app.window("settings");
    const recorder = await app.window("recorder");
    await store(page, { asr_source: "cloud", auth_token: "tok-e2e" });
    await show(page);
    await click(page, "Settings");
    await waitForText(page, "Dictating Hotkey");
    // The keys go to the window with the keyboard focus, as a user's would.
    await run("xdotool", ["windowactivate", "--sync", await windowNamed(app.pid, "Tarnwick")]);
    await startHotkeyCapture(page, "Dictating Hotkey");
    // WebKitGTK reports the Super key only by its own press: the capture follows it, and the caps name the keys as on Linux.
    await keys("super+alt+k");
    await waitFor(async () => (await invokeOk(page, "get_settings")).hotkey === "Super+Alt+K", { what: "the captured hotkey stored" });
    const keyCaps = async () => (await page.run(() => [...document.querySelectorAll("main kbd")].map((key) => key.textContent))).value;
    await waitFor(async () => (await keyCaps()).join(" ") === "Super Alt K Ctrl Shift L", { what: "the captured hotkey shown" });

    // What reaches the pages, seen from the settings page (a script in the
    // recorder's page would bring its window to the front).
    const events = await recordEvents(page, ["hotkey:start", "hotkey:stop"]);
    // The page answers a start with its tone and a recording, through the shared test microphone.
    const microphone = await holdMicrophone();
    try {
      // Pressed one after the other: were the old one still registered, its
      // press would start and the new one's stop.
      await keys("ctrl+shift+space", "super+alt+k");
      await waitFor(async () => (await events.seen()).length > 0, { what: "the new hotkey's press" });
      await waitFor(
        async () => (await recorder.run(() => document.querySelector("[data-testid=confirm]") !== null)).value,
        { what: "the recorder recording", timeout: 15_000 },
      );
      await sleep(500);
      assert.deepEqual(await events.seen(), ["hotkey:start"]);
      await recorder.run(() => document.querySelector("[data-testid=cancel]").click());
      await waitFor(async () => (await recorder.run(() => document.visibilityState)).value === "hidden", {
        what: "the overlay hidden after the cancel",
      });
    } finally {
      await microphone.release();
    }
  });

  it("stores a captured character that is no ASCII letter as typed: Ctrl+ß under de, Ctrl+ı under tr", async () => {
    const page = await app.window("settings");
    const previous = (await invokeOk(page, "get_settings")).hotkey;
    await show(page);
    await click(page, "Settings");
    await waitForText(page, "Dictating Hotkey");
    await run("xdotool", ["windowactivate", "--sync", await windowNamed(app.pid, "Tarnwick")]);
    const keyCaps = async () => (await page.run(() => [...document.querySelectorAll("main kbd")].map((key) => key.textContent))).value;
    try {
      for (const [layout, combination, text] of [
        ["de", "ctrl+ssharp", "CmdOrCtrl+ß"],
        ["tr", "ctrl+idotless", "CmdOrCtrl+ı"],
      ]) {
        await setKeyboardLayout(layout);
        await startHotkeyCapture(page, "Dictating Hotkey");
        await keys(combination);
        await waitFor(async () => (await invokeOk(page, "get_settings")).hotkey === text, { what: `${text} stored` });
        await waitFor(async () => (await keyCaps()).slice(0, 2).join(" ") === `Ctrl ${text.at(-1)}`, { what: `${text} shown` });
        // The program takes it as it is stored (the desktop suite presses it).
        assert.deepEqual(await page.call("update_hotkey", { newHotkey: text }), { ok: true, value: null });
      }
    } finally {
      await setKeyboardLayout("us");
      await store(page, { hotkey: previous });
      await page.call("update_hotkey", { newHotkey: previous });
    }
  });

  /**
   * The default hotkeys, and a dictation that fails at once (without a model,
   * showing no window): answers the settings of before for `restoreHotkeys`.
   */
  async function withDefaultHotkeys(page) {
    const before = await invokeOk(page, "get_settings");
    await store(page, { hotkey: "CmdOrCtrl+Shift+Space", paste_hotkey: "Control+Shift+L", asr_source: "local" });
    await invokeOk(page, "update_hotkey", { newHotkey: "CmdOrCtrl+Shift+Space" });
    return before;
  }
  async function restoreHotkeys(page, before) {
    await store(page, { hotkey: before.hotkey, paste_hotkey: before.paste_hotkey, asr_source: before.asr_source });
    await page.call("update_hotkey", { newHotkey: before.hotkey });
  }
  /** How often the program has logged that its hotkeys are on again after a capture. */
  const onAgain = () => app.output().split("\n").filter((line) => line === "[hotkeys] The hotkey capture has ended: the hotkeys are on again").length;
  /** The default hotkeys work: each fires its own event (`events` records them), and nothing else does. */
  async function defaultHotkeysWork(page, events, what) {
    await page.call("reset_hotkey_state");
    await events.clear();
    await keys("ctrl+shift+space", "ctrl+shift+l");
    await waitFor(async () => (await events.seen()).includes("paste:last"), { what: `the hotkeys again: ${what}` });
    assert.deepEqual(await events.seen(), ["hotkey:start", "paste:last"], what);
  }

  it("takes a current hotkey pressed into a capture as it is, sends no keys of its own into it, and refuses a captured hotkey no key types", async () => {
    const page = await app.window("settings");
    const before = await withDefaultHotkeys(page);
    // A fresh page: an earlier case's event listeners record into the same list.
    await reload(page);
    await show(page);
    await click(page, "Settings");
    await waitForText(page, "Dictating Hotkey");
    await run("xdotool", ["windowactivate", "--sync", await windowNamed(app.pid, "Tarnwick")]);
    let events = await recordEvents(page, ["hotkey:start", "hotkey:stop", "paste:last"]);
    const stored = async () => invokeOk(page, "get_settings");
    const capturing = async () => (await textOf(page, "main")).includes("Press keys...");
    const registered = () => app.output().split("\n").filter((line) => line === '[hotkeys] Registered dictate="CmdOrCtrl+Shift+Space" paste="Control+Shift+L"').length;
    const hotkeysWork = (what) => defaultHotkeysWork(page, events, what);
    /** Starts the capture of `row`, presses `pressed` and waits until the capture has ended and the hotkeys are on again. */
    const capture = async (row, pressed) => {
      const ended = onAgain();
      await startHotkeyCapture(page, row);
      await events.clear();
      await keys(pressed);
      await waitFor(async () => !(await capturing()) && onAgain() > ended, { what: `the capture of ${pressed} ended` });
    };
    try {
      // Each hotkey pressed into its own capture is taken as it is: its grab fires nothing.
      for (const [row, pressed, key, text] of [
        ["Paste Last Dictation", "ctrl+shift+l", "paste_hotkey", "Control+Shift+L"],
        ["Dictating Hotkey", "ctrl+shift+space", "hotkey", "CmdOrCtrl+Shift+Space"],
      ]) {
        await capture(row, pressed);
        await waitFor(async () => (await stored())[key] === text, { what: `${text} stored` });
        assert.deepEqual(await events.seen(), [], `nothing fired or pasted into the ${row} capture`);
        await hotkeysWork(`after ${pressed} into ${row}`);
      }
      // The paste hotkey pressed into the dictation capture: taken as pressed,
      // and refused as the paste hotkey's combination; nothing pasted.
      const refusedBefore = registered();
      await capture("Dictating Hotkey", "ctrl+shift+l");
      await waitForText(page, "Invalid paste hotkey: Control+Shift+L", { selector: "main" });
      assert.deepEqual(await events.seen(), [], "nothing pasted into the dictation capture");
      await waitFor(async () => (await stored()).hotkey === "CmdOrCtrl+Shift+Space", { what: "the dictation hotkey put back" });
      // The page registers the one put back again.
      await waitFor(() => registered() > refusedBefore, { what: "the dictation hotkey registered again" });
      await hotkeysWork("after the paste hotkey into the dictation capture");
      // No Ctrl+V was taken: another program can have it.
      await (await holdKeyGrab(4, "v")).release();

      // The program's own paste keys never go into a waiting capture: the
      // first key it takes is the user's next one.
      const ended = onAgain();
      await startHotkeyCapture(page, "Paste Last Dictation");
      assert.deepEqual(await page.call("simulate_paste"), {
        ok: false,
        value: { message: "No paste keys are sent into the program's own window while a hotkey capture waits" },
      });
      await keys("ctrl+shift+k");
      await waitFor(async () => (await stored()).paste_hotkey === "Control+Shift+K" && onAgain() > ended, {
        what: "the key pressed after the paste captured",
      });
      await store(page, { paste_hotkey: "Control+Shift+L" });
      await invokeOk(page, "update_paste_hotkey", { newPasteHotkey: "Control+Shift+L" });

      // A page loaded again cannot end its capture: the hotkeys come back by themselves.
      await startHotkeyCapture(page, "Paste Last Dictation");
      const reloaded = onAgain();
      // As a page that cannot say so (its end of the capture never sent): the
      // program brings the hotkeys back itself.
      await page.run(() => window.addEventListener("visibilitychange", (event) => event.stopImmediatePropagation(), true));
      await reload(page);
      await waitFor(() => onAgain() > reloaded, { what: "the hotkeys on again after the reload" });
      events = await recordEvents(page, ["hotkey:start", "hotkey:stop", "paste:last"]);
      await hotkeysWork("after a reload while a capture waited");

      // A key-down of a character no key of this keyboard types (a German "ö"
      // under the US layout): refused with its reason, the hotkeys of before back.
      await click(page, "Settings");
      await waitForText(page, "Dictating Hotkey");
      await startHotkeyCapture(page, "Dictating Hotkey");
      const registeredBefore = registered();
      await page.run(() => window.dispatchEvent(new KeyboardEvent("keydown", { key: "ö", ctrlKey: true, cancelable: true })));
      await waitForText(page, "Failed to register hotkey Control+Ö: no key of this keyboard types it", { selector: "main" });
      await waitFor(async () => (await stored()).hotkey === "CmdOrCtrl+Shift+Space", { what: "the dictation hotkey put back" });
      // The page registers the one put back again.
      await waitFor(() => registered() > registeredBefore, { what: "the dictation hotkey registered again" });
      assert.ok(!app.output().includes("Control+Ö: no key of this keyboard types it; the hotkey waits"), "the refused hotkey does not wait");
      await hotkeysWork("after the refused hotkey");
    } finally {
      await restoreHotkeys(page, before);
    }
  });

  it("ends a capture the user leaves for another window or desktop at once, or has left before it began, and fires nothing for a combination held into a capture", async () => {
    const page = await app.window("settings");
    const before = await withDefaultHotkeys(page);
    await show(page);
    await click(page, "Settings");
    await waitForText(page, "Dictating Hotkey");
    const settings = await windowNamed(app.pid, "Tarnwick");
    const inFront = () => run("xdotool", ["windowactivate", "--sync", settings]);
    await inFront();
    const events = await recordEvents(page, ["hotkey:start", "hotkey:stop", "paste:last"]);
    const stored = async () => invokeOk(page, "get_settings");
    const capturing = async () => (await textOf(page, "main")).includes("Press keys...");
    const field = await startTextField("Another program");
    try {
      // Left without a key pressed: the capture ends at once, writes nothing,
      // and the hotkeys fire wherever the user went.
      for (const [way, leave, back] of [
        ["another program's window", () => run("xdotool", ["windowactivate", "--sync", field.window]), inFront],
        [
          "another desktop, the window moved there",
          () => run("xdotool", ["set_desktop_for_window", settings, "1"]),
          () => run("xdotool", ["set_desktop_for_window", settings, "0"]),
        ],
        ["another desktop, switched to", () => run("xdotool", ["set_desktop", "1"]), () => run("xdotool", ["set_desktop", "0"])],
      ]) {
        await inFront();
        const ended = onAgain();
        await startHotkeyCapture(page, "Dictating Hotkey");
        await leave();
        await waitFor(async () => !(await capturing()) && onAgain() > ended, { what: `the capture left for ${way} ended` });
        await defaultHotkeysWork(page, events, `after a capture left for ${way}`);
        assert.equal((await stored()).hotkey, "CmdOrCtrl+Shift+Space", `nothing stored from a capture left for ${way}`);
        await back();
      }

      // Asked for by a page busy at the click, once the user has left for
      // another window: the capture ends at once, and the hotkeys fire.
      await inFront();
      const refusedLine = "[hotkeys] A hotkey capture was asked for while the settings window does not have the focus";
      const refused = () => app.output().split("\n").filter((line) => line.startsWith(refusedLine)).length;
      const refusedBefore = refused();
      await page.run((row) => {
        setTimeout(() => {
          for (const end = Date.now() + 300; Date.now() < end; );
          const label = [...document.querySelectorAll("main div")].find((element) => element.firstChild?.textContent === row);
          label.parentElement.querySelector("[role=button]").click();
        }, 0);
      }, "Dictating Hotkey");
      await sleep(50);
      await run("xdotool", ["windowactivate", "--sync", field.window]);
      await waitFor(async () => !(await capturing()), { what: "the capture asked for once the user had left ended" });
      await defaultHotkeysWork(page, events, "after a capture asked for once the user had left");
      assert.equal((await stored()).hotkey, "CmdOrCtrl+Shift+Space", "nothing stored from a capture asked for once the user had left");
      assert.equal(refused(), refusedBefore + 1, "the log says why the capture ended");

      // Held past the keyboard's repeat delay: stored, and the hotkeys, back
      // while the keys are still down, fire nothing until they are pressed anew.
      await inFront();
      for (const [row, held, key, text, fires] of [
        ["Dictating Hotkey", "ctrl+shift+k", "hotkey", "CmdOrCtrl+Shift+K", "hotkey:start"],
        // The current paste hotkey, stored empty first so that the text waited for is this capture's.
        ["Paste Last Dictation", "ctrl+shift+l", "paste_hotkey", "Control+Shift+L", "paste:last"],
      ]) {
        await store(page, { [key]: "" });
        await startHotkeyCapture(page, row);
        await page.call("reset_hotkey_state");
        await events.clear();
        await holdKeys(held, 1500);
        await waitFor(async () => (await stored())[key] === text, { what: `${text} held into the ${row} capture stored` });
        await sleep(300);
        assert.deepEqual(await events.seen(), [], `nothing fired by ${held} held into the ${row} capture`);
        await keys(held);
        await waitFor(async () => (await events.seen()).length > 0, { what: `${held} pressed again` });
        await sleep(300);
        assert.deepEqual(await events.seen(), [fires], `${held} pressed again`);
      }
    } finally {
      await field.stop();
      await run("xdotool", ["set_desktop", "0"]);
      await run("xdotool", ["set_desktop_for_window", settings, "0"]);
      await restoreHotkeys(page, before);
    }
  });

  /**
   * The settings page in front with the Settings tab, the hotkeys' events
   * recorded, the dictation hotkey `hotkey` and the paste hotkey Ctrl+F12,
   * which every layout keeps on its key, and a dictation that fails at once
   * (no local model) so each press is a start; `finish` puts back the
   * layout, Caps Lock, the hotkeys and the speech source of before.
   */
  async function pressingHotkeys(hotkey = "CmdOrCtrl+Shift+Space") {
    const page = await app.window("settings");
    const before = await invokeOk(page, "get_settings");
    await store(page, { asr_source: "local", hotkey, paste_hotkey: "Control+F12" });
    assert.deepEqual(await page.call("update_hotkey", { newHotkey: hotkey }), { ok: true, value: null });
    await show(page);
    await click(page, "Settings");
    await waitForText(page, "Dictating Hotkey");
    await run("xdotool", ["windowactivate", "--sync", await windowNamed(app.pid, "Tarnwick")]);
    const events = await recordEvents(page, ["hotkey:start", "hotkey:stop", "paste:last"]);
    const microphone = await holdMicrophone();
    return {
      page,
      /** The events of the combinations typed one after the other, up to the paste hotkey's, typed last. */
      async fired(...combinations) {
        await page.call("reset_hotkey_state");
        await events.clear();
        await keys(...combinations, "ctrl+F12");
        await waitFor(async () => (await events.seen()).includes("paste:last"), { what: `the end mark after ${combinations}` });
        return events.seen();
      },
      async finish() {
        try {
          await setKeyboardLayout("us");
          if (/Caps Lock:\s+on/.test((await run("xset", ["q"])).stdout)) await keys("Caps_Lock");
          const { asr_source = "cloud", hotkey = "CmdOrCtrl+Shift+Space", paste_hotkey = "Control+Shift+L" } = before;
          await store(page, { asr_source, hotkey, paste_hotkey });
          await page.call("update_hotkey", { newHotkey: hotkey });
        } finally {
          await microphone.release();
        }
      },
    };
  }

  /** How often the program has logged what became of its hotkeys at a change of the keyboard. */
  const keyboardChanges = () => app.output().split("\n").filter((line) => line.startsWith("[hotkeys] The keyboard changed")).length;

  it("keeps the key pressed in a capture, and fires on it: legacy key symbols, the keypad's place, Caps Lock", async () => {
    const { page, fired, finish } = await pressingHotkeys();
    try {
      // Captured under `layout` from `pressed` (xdotool's names; a number is
      // a key's code: 108 the right Alt, AltGr under de; 91 the keypad's
      // decimal key, 129 its comma key), stored as `text`, then pressed with
      // the same keys, and `quiet` not firing it.
      for (const { layout, capsLock, pressed, text, quiet } of [
        { layout: "ua", pressed: "ctrl+Ukrainian_ghe_with_upturn", text: "CmdOrCtrl+ґ", quiet: ["ctrl+shift+Ukrainian_ghe_with_upturn"] },
        { layout: "de", pressed: "ctrl+108+period", text: "CmdOrCtrl+…", quiet: ["ctrl+period"] },
        // Its key types KP_Separator under de.
        { layout: "de", pressed: "ctrl+91", text: "CmdOrCtrl+NumpadDecimal", quiet: ["ctrl+129", "ctrl+comma"] },
        // Its comma key types KP_Decimal under br, the decimal key KP_Separator.
        { layout: "br", pressed: "ctrl+129", text: "CmdOrCtrl+NumpadComma", quiet: ["ctrl+91"] },
        // The key of ı types "I" with Caps Lock on; that of i "İ".
        { layout: "tr", capsLock: true, pressed: "ctrl+idotless", text: "CmdOrCtrl+ı", quiet: ["ctrl+i"] },
        // The space bar (65) types a space only with Shift under kh.
        { layout: "kh", pressed: "ctrl+shift+65", text: "CmdOrCtrl+Shift+Space", quiet: ["ctrl+65"] },
        // Cherokee's key of the US A (38) types the capital "Ꭰ" without Shift, and "Ꮜ" with it.
        { layout: "us(chr)", pressed: "ctrl+38", text: "CmdOrCtrl+Ꭰ", quiet: ["ctrl+shift+38"] },
      ]) {
        const what = `${pressed} under ${layout}${capsLock ? " with Caps Lock on" : ""}`;
        await setKeyboardLayout(layout);
        if (capsLock) await keys("Caps_Lock");
        await startHotkeyCapture(page, "Dictating Hotkey");
        await keys(pressed);
        await waitFor(async () => (await invokeOk(page, "get_settings")).hotkey === text, { what: `${text} stored: ${what}` });
        assert.deepEqual(await fired(...quiet), ["paste:last"], `${quiet}: ${what}`);
        assert.deepEqual(await fired(pressed), ["hotkey:start", "paste:last"], what);
        if (capsLock) await keys("Caps_Lock");
      }
    } finally {
      await finish();
    }
  });

  it("lives through keyboards without modifier keys, and its hotkeys work again under a whole one", async () => {
    // A letter, which the layout without its pc part types too.
    const { page, fired, finish } = await pressingHotkeys("CmdOrCtrl+Shift+K");
    const clearEveryModifier = ["shift", "lock", "control", "mod1", "mod2", "mod3", "mod4", "mod5"].flatMap((modifier) => ["-e", `clear ${modifier}`]);
    try {
      // A layout without its pc part, and every modifier cleared: the server
      // then has no modifier map.
      for (const [command, args] of [["setxkbmap", ["-symbols", "us"]], ["xmodmap", clearEveryModifier]]) {
        const what = `${command} ${args.join(" ")}`;
        let before = keyboardChanges();
        await run(command, args);
        await waitFor(() => keyboardChanges() > before, { what: `the hotkeys after ${what}` });
        // A registration reads that keyboard at once.
        assert.deepEqual(await page.call("update_hotkey", { newHotkey: "CmdOrCtrl+Shift+K" }), { ok: true, value: null }, what);
        before = keyboardChanges();
        await setKeyboardLayout("us");
        await waitFor(() => keyboardChanges() > before, { what: `the hotkeys under us after ${what}` });
        assert.deepEqual(await fired("ctrl+shift+k"), ["hotkey:start", "paste:last"], what);
      }
      assert.equal(await Promise.race([app.exited.then(() => "ended"), sleep(0).then(() => "running")]), "running");
    } finally {
      await finish();
    }
  });

  it("downloads the speech model from the AI tab with its progress, loads it and switches to local", async () => {
    const page = await app.window("settings");
    const model = join(home, "model.bin");
    await writeWhisperModel(model);
    const bytes = await readFile(model);
    const server = await slowFileServer(bytes);
    try {
      assert.equal((await page.call("get_available_models")).ok, true);
      const catalogue = join(home, ".tarnwick", "models.json");
      const models = JSON.parse(await readFile(catalogue, "utf8"));
      Object.assign(models.asr, { url: server.url, size_bytes: bytes.length });
      await writeFile(catalogue, JSON.stringify(models, null, 2));

      await store(page, { asr_source: "cloud" });
      await click(page, "Settings");
      await click(page, "AI Processing");
      await waitForText(page, "Download");
      await click(page, "Download");
      const seen = new Set();
      await waitFor(
        async () => {
          const text = await textOf(page);
          for (const match of text.matchAll(/\b(\d{1,3})%/g)) seen.add(Number(match[1]));
          return text.includes("✓ Downloaded");
        },
        { what: "the download to finish", timeout: 60_000, interval: 40 },
      );
      assert.ok([...seen].some((percent) => percent > 0 && percent < 100), `progress shown: ${[...seen]}`);
      await waitFor(
        async () => (await page.run(() => document.querySelector("select")?.selectedOptions[0]?.text)).value === "Local (private)",
        { what: "the local mode shown", timeout: 30_000 },
      );
      assert.equal((await invokeOk(page, "get_settings")).asr_source, "local");
      const started = await page.call("start_recording");
      assert.equal(started.ok, true, `a loaded model lets a local dictation start: ${JSON.stringify(started.value)}`);
      await page.call("cancel_recording");
      // whisper.cpp's own lines go through the log: of a load, the one that names the file.
      const file = join(home, ".tarnwick", "models", models.asr.model_id, models.asr.model_file);
      const lines = app.output().split("\n");
      assert.ok(lines.includes(`[models] whisper_init_from_file_with_params_no_state: loading model from '${file}'`), app.output().slice(-2000));
      assert.deepEqual(lines.filter((line) => /^(whisper|ggml|llama)_/.test(line)), []);
    } finally {
      await server.close();
    }
  });
});
