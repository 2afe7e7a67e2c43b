// The real program on the test desktop: its tray as a panel sees it over
// D-Bus, its hotkeys pressed through XTEST (their texts under other keyboard
// layouts too, as the Settings tab captures them from real key presses, and
// following a change of layout), a second start handed over
// to the first (or ended with its reason when the first does not answer, or
// when the name is held by a program that is not Tarnwick; or running on its
// own when the first is killed during the hand-over),
// and the plugins its pages call (the real clipboard, the opener with its
// refusals and the links a page opens, launch at login, the save dialog, the
// operations on a page's own window), with and without a tray host.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { mkdir, mkdtemp, readFile, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { promisify } from "node:util";
import { PROGRAM, launch, sleep, startProgram, waitFor, withTimeout } from "./harness.mjs";
import { busNameOf, holdBusName } from "./fixtures.mjs";
import { holdMicrophone } from "./microphone.mjs";
import { recordEvents } from "./pageEvents.mjs";
import { click, invokeOk, reload, startHotkeyCapture, store, waitForText } from "./pageActions.mjs";
import {
  clickTrayEntry,
  holdKeyGrab,
  holdKeys,
  homeWithTestBrowser,
  installedCopy,
  keys,
  keysInGroup,
  setKeyboardLayout,
  startTextField,
  startWithScreenReader,
  startTrayWatcher,
  trayItems,
  trayMenu,
  windowInFront,
  windowNamed,
} from "./desktop.mjs";

const run = promisify(execFile);

const ENGLISH_MENU = ["Settings...", "History", "Dictionary", "Account", "About", "Check for Updates", "", "Quit Tarnwick"];
const labels = (menu) => menu.map((item) => item.label ?? "");

describe("on a desktop with a tray host", () => {
  let watcher;
  let desktop;
  let app;
  let settings;
  let recorder;
  before(async () => {
    watcher = await startTrayWatcher();
    desktop = await homeWithTestBrowser();
    app = await launch({ home: desktop.home, env: desktop.env });
    settings = await app.window("settings");
    recorder = await app.window("recorder");
  });
  after(async () => {
    await app?.stop();
    await desktop?.remove();
    await watcher?.stop();
  });

  it("shows the settings window on a first run and its menu in the tray, whose labels follow the language", async () => {
    assert.equal((await settings.run(() => document.visibilityState)).value, "visible");
    assert.equal((await recorder.run(() => document.visibilityState)).value, "hidden");
    const menu = await waitFor(trayMenu, { what: "the tray item on the panel" });
    assert.deepEqual(labels(menu), ENGLISH_MENU);
    assert.deepEqual([menu[0].shortcut, menu[7].shortcut], ["Control+comma", "Control+q"]);

    const french = {
      settingsText: "Paramètres",
      historyText: "Historique",
      dictionaryText: "Dictionnaire",
      accountText: "Compte",
      aboutText: "À propos",
      checkUpdatesText: "Rechercher des mises à jour",
      quitText: "Quitter",
    };
    assert.deepEqual(await settings.call("update_tray_language", french), { ok: true, value: null });
    const expected = ["Paramètres...", "Historique", "Dictionnaire", "Compte", "À propos", "Rechercher des mises à jour", "", "Quitter Tarnwick"];
    await waitFor(async () => JSON.stringify(labels(await trayMenu())) === JSON.stringify(expected), { what: "the French menu" });
    await settings.call("update_tray_language", {
      settingsText: "Settings",
      historyText: "History",
      dictionaryText: "Dictionary",
      accountText: "Account",
      aboutText: "About",
      checkUpdatesText: "Check for Updates",
      quitText: "Quit",
    });
    await waitFor(async () => JSON.stringify(labels(await trayMenu())) === JSON.stringify(ENGLISH_MENU), { what: "the English menu again" });
  });

  it("delivers the hotkeys pressed through XTEST to the recorder page, a held one once", async () => {
    // The page answers the hotkeys with its tones and a recording, which go
    // through the shared test microphone.
    const microphone = await holdMicrophone();
    try {
      await pressHotkeys();
    } finally {
      await microphone.release();
    }
  });

  async function pressHotkeys() {
    const events = await recordEvents(recorder, ["hotkey:start", "hotkey:stop", "paste:last"]);
    await recorder.call("reset_hotkey_state");
    await keys("ctrl+shift+space");
    await waitFor(async () => (await events.seen()).length === 1, { what: "hotkey:start" });
    await keys("ctrl+shift+space");
    await keys("ctrl+shift+l");
    await waitFor(async () => (await events.seen()).length === 3, { what: "hotkey:stop and paste:last" });
    assert.deepEqual(await events.seen(), ["hotkey:start", "hotkey:stop", "paste:last"]);

    // Held well past the keyboard's repeat delay: one press, one toggle.
    await events.clear();
    await holdKeys("ctrl+shift+space", 1500);
    await sleep(300);
    assert.deepEqual(await events.seen(), ["hotkey:start"]);
    await keys("ctrl+shift+space");
    await waitFor(async () => (await events.seen()).length === 2, { what: "hotkey:stop" });
    // The page's dictation ends before the microphone goes to other tests.
    await waitFor(async () => (await recorder.run(() => document.visibilityState)).value === "hidden", {
      timeout: 15_000,
      what: "the overlay hidden again",
    });
    await recorder.call("reset_hotkey_state");
  }

  it("gives the pages the real clipboard's text, both ways", async () => {
    const field = await startTextField();
    try {
      const text = "Grüße — ✓ from the page";
      assert.deepEqual(await recorder.call("plugin:clipboard-manager|write_text", { text }), { ok: true, value: null });
      field.send("clip-get");
      assert.equal(await field.next("clip"), `clip ${text}`);

      field.send("clip-set from the other program");
      await field.next("clip-set");
      assert.deepEqual(await recorder.call("plugin:clipboard-manager|read_text"), { ok: true, value: "from the other program" });
    } finally {
      await field.stop();
    }
    // Its owner gone, the clipboard holds no text.
    assert.deepEqual(await recorder.call("plugin:clipboard-manager|read_text"), { ok: true, value: "" });
    const refused = await recorder.call("plugin:clipboard-manager|write_text", { text: 5 });
    assert.equal(refused.ok, false);
    assert.match(refused.value, /`text`/);
  });

  it("opens what the opener's scope admits with the desktop's browser, and refuses the rest with its texts", async () => {
    for (const url of ["https://tarnwick.app/help?a=1&b=2", "mailto:support@tarnwick.app"]) {
      assert.deepEqual(await settings.call("plugin:opener|open_url", { url }), { ok: true, value: null }, url);
    }
    for (const [args, text] of [
      [{ url: "file:///etc/passwd" }, "Not allowed to open url file:///etc/passwd"],
      [{ url: "HTTPS://tarnwick.app/" }, "Not allowed to open url HTTPS://tarnwick.app/"],
      [{ url: "javascript:alert(1)" }, "Not allowed to open url javascript:alert(1)"],
      [{ url: "https://tarnwick.app/", with: "firefox" }, "Not allowed to open url https://tarnwick.app/ with firefox"],
    ]) {
      assert.deepEqual(await settings.call("plugin:opener|open_url", args), { ok: false, value: text });
    }
    await waitFor(async () => (await desktop.opened()).length === 2, { what: "the browser to be given two addresses" });
    // Each address goes to a launcher process of its own, so they may reach the browser in either order.
    assert.deepEqual((await desktop.opened()).sort(), ["https://tarnwick.app/help?a=1&b=2", "mailto:support@tarnwick.app"]);
  });

  it("hands links the page opens out of itself to the browser, and keeps the page where it is", async () => {
    const before = (await desktop.opened()).length;
    await settings.run(() => {
      for (const [id, href, target] of [
        ["blank", "https://tarnwick.app/blank", "_blank"],
        ["mail", "mailto:team@tarnwick.app", "_blank"],
        ["held", "https://tarnwick.app/ctrl", ""],
        ["plain", "https://tarnwick.app/plain", ""],
        ["file", "file:///etc/hostname", "_blank"],
      ]) {
        const link = Object.assign(document.createElement("a"), { id, href, textContent: id });
        if (target) link.target = target;
        link.style.cssText = "display:block;padding:8px;position:relative;z-index:1000";
        document.body.prepend(link);
      }
    });
    await settings.focus();
    const browser = app.browser;
    for (const id of ["blank", "mail", "plain", "file"]) await (await browser.$(`#${id}`)).click();
    const control = "\uE009";
    await browser.performActions([
      { type: "key", id: "keyboard", actions: [{ type: "keyDown", value: control }, { type: "pause", duration: 0 }, { type: "pause", duration: 0 }, { type: "keyUp", value: control }] },
      {
        type: "pointer",
        id: "mouse",
        parameters: { pointerType: "mouse" },
        actions: [
          { type: "pointerMove", origin: await browser.$("#held"), x: 0, y: 0 },
          { type: "pointerDown", button: 0 },
          { type: "pointerUp", button: 0 },
          { type: "pause", duration: 0 },
        ],
      },
    ]);
    await browser.releaseActions();
    await waitFor(async () => (await desktop.opened()).length === before + 3, { what: "three links at the browser" });
    await sleep(500);
    assert.deepEqual((await desktop.opened()).slice(before).sort(), [
      "https://tarnwick.app/blank",
      "https://tarnwick.app/ctrl",
      "mailto:team@tarnwick.app",
    ]);
    assert.equal(await settings.url(), "tarnwick-app://localhost/index.html");
    await settings.run(() => document.querySelectorAll("#blank,#mail,#held,#plain,#file").forEach((link) => link.remove()));
  });

  it("acts on the calling page's own window only", async () => {
    const visibility = async (page) => (await page.run(() => document.visibilityState)).value;
    const maximized = async (page) => (await page.call("plugin:window|is_maximized")).value;

    // A window named in the arguments is not the one acted on.
    assert.deepEqual(await settings.call("plugin:window|maximize", { label: "recorder" }), { ok: true, value: null });
    await waitFor(() => maximized(settings), { what: "the settings window maximised" });
    assert.equal(await maximized(recorder), false);
    await settings.call("plugin:window|internal_toggle_maximize");
    await waitFor(async () => !(await maximized(settings)), { what: "the settings window restored" });
    await settings.call("plugin:window|internal_toggle_maximize");
    await waitFor(() => maximized(settings), { what: "maximised again" });
    await settings.call("plugin:window|unmaximize");
    await waitFor(async () => !(await maximized(settings)), { what: "restored again" });

    await recorder.call("show_recorder");
    await waitFor(async () => (await visibility(recorder)) === "visible", { what: "the overlay shown" });
    await settings.call("plugin:window|minimize", { label: "recorder" });
    await waitFor(async () => (await visibility(settings)) === "hidden", { what: "the settings window minimised" });
    assert.equal(await visibility(recorder), "visible");
    const settingsWindow = await windowNamed(app.pid, "Tarnwick");
    const { stdout: state } = await run("xprop", ["-id", settingsWindow, "_NET_WM_STATE"]);
    assert.match(state, /_NET_WM_STATE_HIDDEN/);

    assert.deepEqual(await recorder.call("plugin:window|hide", { label: "settings" }), { ok: true, value: null });
    await waitFor(async () => (await visibility(recorder)) === "hidden", { what: "the overlay hidden" });
    const start = await settings.call("plugin:window|start_dragging");
    assert.equal(start.ok, true, JSON.stringify(start));
    assert.equal((await settings.call("plugin:window|set_title", { title: "x" })).value, "Command plugin:window|set_title not allowed by ACL");
  });

  it("shows the save dialog over the calling page's window and answers the chosen path", async () => {
    // The tray brings the settings window back (an earlier case minimised it).
    await clickTrayEntry("Settings...");
    await waitFor(async () => (await settings.run(() => document.visibilityState)).value === "visible", { what: "the settings window" });
    const settingsWindow = await windowNamed(app.pid, "Tarnwick");
    const folder = join(desktop.home, "exports");
    await mkdir(folder);

    const save = async (defaultPath, key) => {
      await settings.run((defaultPath) => {
        window.chosen = undefined;
        const options = { title: "Save recording", defaultPath, filters: [{ name: "Opus audio", extensions: ["opus"] }] };
        window.__tarnwickBridge.invoke("plugin:dialog|save", { options }).then(
          (path) => (window.chosen = { path }),
          (error) => (window.chosen = { error }),
        );
      }, defaultPath);
      const dialog = await windowInFront("Save recording");
      const { stdout: transient } = await run("xprop", ["-id", dialog, "WM_TRANSIENT_FOR"]);
      assert.match(transient, new RegExp(`window id # 0x${Number(settingsWindow).toString(16)}\\b`), "the dialog belongs to the settings window");
      await sleep(300);
      await keys(key);
      return waitFor(async () => (await settings.run(() => window.chosen)).value, { what: "the dialog's answer" });
    };

    assert.deepEqual(await save(join(folder, "dictation 1.opus"), "Return"), { path: join(folder, "dictation 1.opus") });
    assert.deepEqual(await save("dictation 2.opus", "Escape"), { path: null });
    const refused = await settings.call("plugin:dialog|save", { options: { filters: "opus" } });
    assert.equal(refused.ok, false);
    assert.match(refused.value, /`filters`/);
  });

  it("hides the settings window when its page closes it, and the tray brings it back", async () => {
    const visibility = async () => (await settings.run(() => document.visibilityState)).value;
    await settings.run(() => window.close());
    await waitFor(async () => (await visibility()) === "hidden", { what: "the settings window hidden" });
    await clickTrayEntry("History");
    await waitFor(async () => (await visibility()) === "visible", { what: "the settings window back" });
  });

  it("hands a second start over: this copy shows its settings window, the second ends with 0", async () => {
    const visibility = async () => (await settings.run(() => document.visibilityState)).value;
    await settings.run(() => window.close());
    await waitFor(async () => (await visibility()) === "hidden", { what: "the settings window hidden" });
    const tabs = await recordEvents(settings, ["navigate:tab"]);
    const pasted = await recordEvents(recorder, ["paste:last"]);

    const second = startProgram(PROGRAM, ["--automation"], { HOME: app.home, ...desktop.env });
    assert.deepEqual(await withTimeout(second.exited, 30_000, "the second start's end"), { code: 0, signal: null });
    assert.match(second.output(), /Tarnwick is running already: its settings window comes forward/);
    await waitFor(async () => (await visibility()) === "visible", { what: "the settings window shown again" });
    assert.deepEqual(await tabs.seen(), ["navigate:tab"]);
    assert.equal((await trayItems()).length, 1);
    // The first copy keeps its hotkeys.
    await keys("ctrl+shift+l");
    await waitFor(async () => (await pasted.seen()).includes("paste:last"), { what: "paste:last" });
  });

  it("ends a second start with 1 and its reason while this copy is stopped; this copy goes on once continued", async () => {
    const pasted = await recordEvents(recorder, ["paste:last"]);
    const reason = "another copy is running, but it did not answer in 5 s: Timeout was reached";
    let second;
    process.kill(app.pid, "SIGSTOP");
    try {
      // On this copy's session bus; what its dialog says is read on an accessibility bus of its own.
      second = await startWithScreenReader(PROGRAM, ["--automation"], { ...process.env, HOME: app.home, ...desktop.env }, {
        sessionBus: process.env.DBUS_SESSION_BUS_ADDRESS,
      });
      // D-Bus's own time-out would be 25 s.
      const dialog = await waitFor(() => windowNamed(second.pid, "Tarnwick").catch(() => null), {
        timeout: 15_000,
        what: `the second start's dialog (its output: ${second.output()})`,
      });
      // It ended before its data directory and hotkeys: no line of them.
      assert.deepEqual(second.output().trim().split("\n").filter((line) => /^(Tarnwick|\[)|hotkey/.test(line)), [`Tarnwick cannot start: ${reason}`]);
      assert.deepEqual(await second.labels("tarnwick"), ["Tarnwick cannot start", reason]);
      assert.equal((await trayItems()).length, 1);
      await run("xdotool", ["windowactivate", "--sync", dialog]);
      await keys("Return");
      assert.deepEqual(await withTimeout(second.exited, 10_000, "the second start's end"), { code: 1, signal: null });
    } finally {
      second?.kill();
      process.kill(app.pid, "SIGCONT");
    }
    // Nothing of the second start stayed: one tray item, and this copy's hotkeys work.
    assert.equal((await trayItems()).length, 1);
    await keys("ctrl+shift+l");
    await waitFor(async () => (await pasted.seen()).includes("paste:last"), { what: "paste:last" });
  });

  it("ends with status 0 when Quit is clicked in the tray", async () => {
    await clickTrayEntry("Quit Tarnwick");
    assert.deepEqual(await withTimeout(app.exited, 10_000, "the program's end"), { code: 0, signal: null });
  });
});

describe("a second start whose first copy is gone or is not Tarnwick", () => {
  let watcher;
  before(async () => {
    watcher = await startTrayWatcher();
  });
  after(async () => {
    await watcher?.stop();
  });

  it("runs, with its hotkeys and its tray, when the first copy is killed while it is asked to come forward", async () => {
    const first = await launch();
    let second;
    try {
      process.kill(first.pid, "SIGSTOP");
      const starting = launch({ home: first.home });
      // The second start is waiting for the stopped copy's answer by now.
      await sleep(1000);
      process.kill(first.pid, "SIGKILL");
      second = await starting;
      assert.match(
        second.output(),
        new RegExp(`\\[shell\\] the copy that held the name ${busNameOf(first.home)} gave it up before it came forward`),
      );
      assert.doesNotMatch(second.output(), /cannot start/);
      const recorder = await second.window("recorder");
      const pasted = await recordEvents(recorder, ["paste:last"]);
      await keys("ctrl+shift+l");
      await waitFor(async () => (await pasted.seen()).includes("paste:last"), { what: "paste:last in the second copy" });
      await waitFor(async () => (await trayItems()).length === 1, { what: "the second copy's tray item alone" });
    } finally {
      await second?.stop();
      await first.stop();
    }
  });

  // A program that holds the name but is not Tarnwick: one without the
  // application's object, and one whose error is a megabyte of lines made to
  // look like the log's own.
  const megabyte = "refused\n[hotkeys] Registered Control+Shift+Space\n".repeat(21_000);
  const answered = (name) => `the program that holds the name ${name} on the session bus answered with an error: `;
  const holders = [
    {
      what: "publishes no application",
      error: undefined,
      reason: (name) =>
        `${answered(name)}org.freedesktop.DBus.Error.UnknownMethod: Object does not exist at path “/${name.replaceAll(".", "/")}”`,
      whole: true,
    },
    {
      what: "answers with an error of a megabyte",
      error: { name: "com.example.Refused", message: megabyte },
      reason: (name) => `${answered(name)}com.example.Refused: refused`,
      whole: false,
    },
  ];
  for (const { what, error, reason, whole } of holders) {
    it(`ends with 1 and names the reason, on one line and in its dialog, when the name's holder ${what}`, async () => {
      const home = await mkdtemp(join(tmpdir(), "tarnwick-ui-"));
      const holder = await holdBusName(busNameOf(home), error);
      let second;
      try {
        second = await startWithScreenReader(PROGRAM, ["--automation"], { ...process.env, HOME: home }, {
          sessionBus: process.env.DBUS_SESSION_BUS_ADDRESS,
        });
        const dialog = await waitFor(() => windowNamed(second.pid, "Tarnwick").catch(() => null), {
          timeout: 15_000,
          what: `the second start's dialog (its output: ${second.output().slice(0, 2000)})`,
        });
        const lines = second.output().trim().split("\n").filter((line) => /^(Tarnwick|\[)|hotkey/.test(line));
        assert.equal(lines.length, 1, lines.slice(0, 5).join("\n"));
        assert.ok(lines[0].startsWith("Tarnwick cannot start: "), lines[0]);
        const shown = lines[0].slice("Tarnwick cannot start: ".length);
        if (whole) assert.equal(shown, reason(busNameOf(home)));
        else assert.ok(shown.startsWith(reason(busNameOf(home))), shown);
        assert.ok(second.output().length < 2000, `${second.output().length} characters of output`);
        assert.deepEqual(await second.labels("tarnwick"), ["Tarnwick cannot start", shown]);
        await run("xdotool", ["windowactivate", "--sync", dialog]);
        await keys("Return");
        assert.deepEqual(await withTimeout(second.exited, 10_000, "the second start's end"), { code: 1, signal: null });
      } finally {
        second?.kill();
        await holder.stop();
        await rm(home, { recursive: true, force: true });
      }
    });
  }
});

describe("hotkey texts through the hotkey service of the display", () => {
  let home;
  let app;
  let settings;
  let microphone;
  before(async () => {
    // The recorder page answers a dictation hotkey with its tones and a recording.
    microphone = await holdMicrophone();
    home = await mkdtemp(join(tmpdir(), "tarnwick-ui-hotkeys-"));
    app = await launch({ home, args: ["--autostart"] });
    settings = await app.window("settings");
    // Without a model the recording fails at once, and shows no window.
    await settings.call("set_setting", { key: "asr_source", value: "local" });
  });
  after(async () => {
    await setKeyboardLayout("us");
    await app?.stop();
    await microphone?.release();
    if (home) await rm(home, { recursive: true, force: true });
  });

  it("registers a character as the keys that type it, refuses what names no key, and a start with such a text comes up", async () => {
    const events = await recordEvents(settings, ["hotkey:start", "hotkey:stop", "paste:last"]);
    const invalid = (text) => ({ ok: false, value: { message: `Invalid dictate hotkey: ${text}` } });
    // The answer, what fires and what must not (typed first). The paste
    // hotkey, typed last, marks the end: its event comes after those of the
    // keys typed before it. A refused text leaves the hotkey of before.
    const table = [
      { layout: "us", text: "F99999999999", answer: invalid("F99999999999"), fires: "ctrl+shift+space" },
      { layout: "us", text: "F36", answer: invalid("F36"), fires: "ctrl+shift+space" },
      { layout: "us", text: "CmdOrCtrl+@", fires: "ctrl+shift+2", quiet: ["ctrl+2", "ctrl+shift+space"] },
      { layout: "us", text: "@", fires: "shift+2", quiet: ["2"] },
      { layout: "us", text: "Shift+!", fires: "shift+1", quiet: ["1"] },
      { layout: "de", text: "CmdOrCtrl+@", fires: "ctrl+ISO_Level3_Shift+q", quiet: ["ctrl+q", "ctrl+shift+2"] },
      { layout: "de", text: "@", fires: "ISO_Level3_Shift+q", quiet: ["q", "shift+q"] },
      { layout: "de", text: "Shift+!", fires: "shift+1", quiet: ["1"] },
      // As the settings page stores them: as typed.
      { layout: "de", text: "CmdOrCtrl+ß", fires: "ctrl+ssharp", quiet: ["ctrl+s", "ctrl+shift+s"] },
      { layout: "tr", text: "CmdOrCtrl+ı", fires: "ctrl+idotless", quiet: ["ctrl+i"] },
    ];
    for (const row of table) {
      const what = `${row.text} under ${row.layout}`;
      await setKeyboardLayout(row.layout);
      assert.deepEqual(await settings.call("update_hotkey", { newHotkey: row.text }), row.answer ?? { ok: true, value: null }, what);
      await settings.call("reset_hotkey_state");
      await events.clear();
      for (const combination of row.quiet ?? []) await keys(combination);
      await keys(row.fires, "ctrl+shift+l");
      await waitFor(async () => (await events.seen()).includes("paste:last"), { what: `the end mark after ${what}` });
      assert.deepEqual(await events.seen(), ["hotkey:start", "paste:last"], what);
    }

    // A start with a stored text that names no key goes on without hotkeys.
    await setKeyboardLayout("us");
    await settings.call("set_setting", { key: "hotkey", value: "F99999999999" });
    await app.stop();
    app = await launch({ home, args: ["--autostart"] });
    settings = await app.window("settings");
    assert.equal((await settings.call("get_settings")).value.hotkey, "F99999999999");
    const logged = '[setup] Failed to register hotkeys: AppError { message: "Invalid dictate hotkey: F99999999999" }';
    await waitFor(() => app.output().includes(logged), { what: "the refused hotkey logged" });
    assert.deepEqual(await settings.call("update_hotkey", { newHotkey: "CmdOrCtrl+Shift+Space" }), { ok: true, value: null });
  });

  /**
   * Presses each combination that must fire the dictation hotkey, after those
   * that must not, each followed by the paste hotkey as the end mark: through
   * xdotool, or, with a `group`, with that group of the layout locked on.
   */
  async function expectFires(events, { fires, quiet = [], group }, what) {
    const type = group === undefined ? keys : (...combinations) => keysInGroup(group, ...combinations);
    const endMark = group === undefined ? "ctrl+shift+l" : "Control_L+Shift_L+<AC09>";
    const seenUpToEndMark = async (combinations, after) => {
      await settings.call("reset_hotkey_state");
      await events.clear();
      await type(...combinations, endMark);
      await waitFor(async () => (await events.seen()).includes("paste:last"), { what: `the end mark after ${after}: ${what}` });
      return events.seen();
    };
    if (quiet.length > 0) assert.deepEqual(await seenUpToEndMark(quiet, quiet.join(", ")), ["paste:last"], `${quiet}: ${what}`);
    for (const combination of fires) {
      assert.deepEqual(await seenUpToEndMark([combination], combination), ["hotkey:start", "paste:last"], `${combination}: ${what}`);
    }
  }

  const followed = () => app.output().split("\n").filter((line) => line === "[hotkeys] The keyboard changed: the hotkeys follow its layout").length;

  it("takes what the Settings tab captures from real key presses: the keys pressed fire it, and after a switch the keys that type its character there", async () => {
    // The Settings tab in the window in front, whose page gets the keys.
    await store(settings, { onboarding_complete: "true", autostart_initialized: "true" });
    await reload(settings);
    await settings.focus();
    await app.browser.setWindowRect(0, 0, 720, 500);
    await click(settings, "Settings");
    await waitForText(settings, "Dictating Hotkey");
    await run("xdotool", ["windowactivate", "--sync", await windowNamed(app.pid, "Tarnwick")]);
    const events = await recordEvents(settings, ["hotkey:start", "hotkey:stop", "paste:last"]);
    // Captured under `layout` from `pressed` (xdotool's names; a number is a
    // key's code: 94 the extra key beside the left Shift of Xvfb's keyboard,
    // 108 the right Alt, AltGr under de and fr; with a `group`, the names of
    // keysInGroup, typed in that group, and Num Lock on first with `numLock`),
    // stored as `text`; then switched to each layout or group of `then` (or
    // Num Lock switched off), what fires and what must not there.
    const table = [
      {
        layout: "us", pressed: "ctrl+shift+comma", text: "CmdOrCtrl+<",
        fires: ["ctrl+shift+comma", "ctrl+94"], quiet: ["ctrl+comma", "ctrl+shift+94"],
        then: [{ layout: "de", fires: ["ctrl+94"], quiet: ["ctrl+shift+comma"] }],
      },
      {
        layout: "us", pressed: "ctrl+shift+94", text: "CmdOrCtrl+>",
        fires: ["ctrl+shift+94", "ctrl+shift+period"], quiet: ["ctrl+94", "ctrl+period"],
        then: [{ layout: "fr", fires: ["ctrl+shift+94"], quiet: ["ctrl+94"] }],
      },
      {
        layout: "us", pressed: "ctrl+shift+2", text: "CmdOrCtrl+@",
        fires: ["ctrl+shift+2"], quiet: ["ctrl+2"],
        then: [
          { layout: "de", fires: ["ctrl+108+q"], quiet: ["ctrl+shift+2", "ctrl+q", "ctrl+shift+108+q"] },
          { layout: "us", fires: ["ctrl+shift+2"], quiet: ["ctrl+q"] },
        ],
      },
      {
        layout: "de", pressed: "ctrl+108+q", text: "CmdOrCtrl+@",
        fires: ["ctrl+108+q"], quiet: ["ctrl+q", "ctrl+shift+q"],
        // fr types "@" with AltGr on two keys: à's and Q's.
        then: [{ layout: "fr", fires: ["ctrl+108+agrave", "ctrl+108+q"], quiet: ["ctrl+agrave", "ctrl+shift+agrave"] }],
      },
      {
        layout: "de", pressed: "ctrl+shift+7", text: "CmdOrCtrl+/",
        fires: ["ctrl+shift+7"], quiet: ["ctrl+7"],
        then: [{ layout: "us", fires: ["ctrl+slash"], quiet: ["ctrl+shift+slash", "ctrl+shift+7"] }],
      },
      {
        layout: "fr", pressed: "ctrl+shift+ampersand", text: "CmdOrCtrl+1",
        fires: ["ctrl+shift+ampersand"], quiet: ["ctrl+ampersand"],
        then: [{ layout: "us", fires: ["ctrl+1"], quiet: ["ctrl+shift+1"] }],
      },
      {
        layout: "fr", pressed: "ctrl+a", text: "CmdOrCtrl+A",
        fires: ["ctrl+a"], quiet: ["ctrl+q", "ctrl+shift+a"],
        then: [{ layout: "us", fires: ["ctrl+a"], quiet: ["ctrl+q"] }],
      },
      // A letter keeps its Shift; Z is where the US Y is under de.
      {
        layout: "us", pressed: "ctrl+shift+z", text: "CmdOrCtrl+Shift+Z",
        fires: ["ctrl+shift+z"], quiet: ["ctrl+z"],
        then: [{ layout: "de", fires: ["ctrl+shift+z"], quiet: ["ctrl+z", "ctrl+shift+y"] }],
      },
      // Two layouts, the German one on: AltGr+Q types "@" there, and in the
      // US group Shift+2 does.
      {
        layout: "us,de", group: 1, pressed: "Control_L+ISO_Level3_Shift+<AD01>", text: "CmdOrCtrl+@",
        fires: ["Control_L+ISO_Level3_Shift+<AD01>"], quiet: ["Control_L+Shift_L+<AE02>", "Control_L+<AD01>"],
        then: [{ group: 0, fires: ["Control_L+Shift_L+<AE02>"], quiet: ["Control_L+ISO_Level3_Shift+<AD01>"] }],
      },
      // The keypad's 1, with Num Lock on, then off: the key, not the main 1 or End.
      {
        layout: "us", group: 0, numLock: true, pressed: "Control_L+<KP1>", text: "CmdOrCtrl+Numpad1",
        fires: ["Control_L+<KP1>"], quiet: ["Control_L+1", "Control_L+End"],
        then: [{ numLock: true, fires: ["Control_L+<KP1>"], quiet: ["Control_L+1", "Control_L+End"] }],
      },
      // The page sees no AltGr held with F5.
      {
        layout: "de", pressed: "ctrl+ISO_Level3_Shift+F5", text: "CmdOrCtrl+F5",
        fires: ["ctrl+ISO_Level3_Shift+F5", "ctrl+F5"], quiet: ["ctrl+shift+F5"], then: [],
      },
      // Shift and the key of ı type I: that key, not the one of İ.
      {
        layout: "tr", pressed: "ctrl+shift+idotless", text: "CmdOrCtrl+Shift+I",
        fires: ["ctrl+shift+idotless"], quiet: ["ctrl+shift+i", "ctrl+idotless"], then: [],
      },
    ];
    try {
      for (const row of table) {
        const what = `${row.pressed} captured under ${row.layout}`;
        // Stored empty first, so that the text waited for is this capture's.
        await store(settings, { hotkey: "" });
        await setKeyboardLayout(row.layout);
        if (row.numLock) await keysInGroup(row.group, "Num_Lock");
        await startHotkeyCapture(settings, "Dictating Hotkey");
        await (row.group === undefined ? keys(row.pressed) : keysInGroup(row.group, row.pressed));
        await waitFor(async () => (await invokeOk(settings, "get_settings")).hotkey === row.text, { what: `${row.text} stored: ${what}` });
        // Commands run in turn: the page's registration is done once this answers.
        await settings.call("reset_hotkey_state");
        await expectFires(events, row, what);
        for (const step of row.then) {
          const before = followed();
          const then = step.layout ?? (step.group !== undefined ? `group ${step.group}` : "Num Lock off");
          if (step.layout) await setKeyboardLayout(step.layout);
          if (step.group !== undefined) await keysInGroup(step.group);
          if (step.numLock) await keysInGroup(row.group, "Num_Lock");
          if (!step.numLock) await waitFor(() => followed() > before, { what: `the hotkeys following ${then}: ${what}` });
          await expectFires(events, { group: step.layout ? undefined : row.group, ...step }, `${what}, then under ${then}`);
        }
      }
    } finally {
      await setKeyboardLayout("us");
      await store(settings, { hotkey: "CmdOrCtrl+Shift+Space" });
      await settings.call("update_hotkey", { newHotkey: "CmdOrCtrl+Shift+Space" });
    }
  });

  it("starts with a hotkey no key of the layout types waiting for one that does, and the paste hotkey working meanwhile", async () => {
    // As at login, before the session sets the user's layout.
    await setKeyboardLayout("us");
    await settings.call("set_setting", { key: "hotkey", value: "CmdOrCtrl+ö" });
    await app.stop();
    app = await launch({ home, args: ["--autostart"] });
    settings = await app.window("settings");
    const waits = "[hotkeys] Control+Ö: no key of this keyboard types it; the hotkey waits for a layout that types it";
    await waitFor(() => app.output().includes(`${waits}\n[hotkeys] Registered dictate="CmdOrCtrl+ö" paste="Control+Shift+L"`), {
      what: `the waiting hotkey logged (output: ${app.output().slice(-2000)})`,
    });
    const events = await recordEvents(settings, ["hotkey:start", "hotkey:stop", "paste:last"]);
    // The key of "ö" under de types ";" here.
    await keys("ctrl+semicolon", "ctrl+shift+l");
    await waitFor(async () => (await events.seen()).includes("paste:last"), { what: "the paste hotkey under us" });
    assert.deepEqual(await events.seen(), ["paste:last"]);

    const before = followed();
    await setKeyboardLayout("de");
    await waitFor(() => followed() > before, { what: "the hotkeys following de" });
    await expectFires(events, { fires: ["ctrl+odiaeresis"], quiet: ["ctrl+shift+odiaeresis"] }, "Ctrl+ö under de");
    await setKeyboardLayout("us");
    await store(settings, { hotkey: "CmdOrCtrl+Shift+Space" });
    assert.deepEqual(await settings.call("update_hotkey", { newHotkey: "CmdOrCtrl+Shift+Space" }), { ok: true, value: null });
  });

  it("starts with one hotkey that cannot be placed, and the other works: one held by another program, or two stored texts of one combination", async () => {
    // Another program holds Ctrl+Shift+Space at start.
    await app.stop();
    const holder = await holdKeyGrab(5, "space");
    try {
      app = await launch({ home, args: ["--autostart"] });
      settings = await app.window("settings");
      const waits = "[hotkeys] Control+Shift+Space: another application already uses it; the hotkey waits for the next change of the keyboard";
      await waitFor(() => app.output().includes(waits), { what: `the held hotkey logged (output: ${app.output().slice(-2000)})` });
      const events = await recordEvents(settings, ["hotkey:start", "hotkey:stop", "paste:last"]);
      await keys("ctrl+shift+l");
      await waitFor(async () => (await events.seen()).includes("paste:last"), { what: "the paste hotkey beside the held one" });
    } finally {
      await holder.release();
    }
    // An earlier capture stored Ctrl+Shift+7 under de and Ctrl+/ under us:
    // now one combination, the dictation hotkey's.
    await store(settings, { hotkey: "CmdOrCtrl+Shift+/", paste_hotkey: "CmdOrCtrl+/" });
    await app.stop();
    app = await launch({ home, args: ["--autostart"] });
    settings = await app.window("settings");
    await waitFor(() => app.output().includes('[hotkeys] Registered dictate="CmdOrCtrl+Shift+/" paste="CmdOrCtrl+/"'), {
      what: `the stored texts registered (output: ${app.output().slice(-2000)})`,
    });
    const events = await recordEvents(settings, ["hotkey:start", "hotkey:stop", "paste:last"]);
    await settings.call("reset_hotkey_state");
    await keys("ctrl+slash");
    await waitFor(async () => (await events.seen()).length > 0, { what: "the dictation hotkey" });
    assert.deepEqual(await events.seen(), ["hotkey:start"]);
    await store(settings, { hotkey: "CmdOrCtrl+Shift+Space", paste_hotkey: "Control+Shift+L" });
    await settings.call("update_hotkey", { newHotkey: "CmdOrCtrl+Shift+Space" });
  });
});

describe("launch at login from an installed copy", () => {
  let installed;
  let app;
  before(async () => {
    installed = await installedCopy(PROGRAM);
    app = await launch({ program: installed.program });
  });
  after(async () => {
    await app?.stop();
    await installed?.remove();
  });

  it("writes the desktop's autostart entry naming the launcher with --autostart, and removes it", async () => {
    const settings = await app.window("settings");
    const entry = join(app.home, ".config", "autostart", "com.tarnwick.desktop.desktop");
    assert.deepEqual(await settings.call("plugin:autostart|is_enabled"), { ok: true, value: false });
    assert.deepEqual(await settings.call("plugin:autostart|enable"), { ok: true, value: null });
    assert.deepEqual(await settings.call("plugin:autostart|is_enabled"), { ok: true, value: true });
    const text = await readFile(entry, "utf8");
    assert.match(text, /^\[Desktop Entry\]\n/);
    assert.ok(text.includes(`\nExec="${installed.launcher}" "--autostart"\n`), text);
    assert.ok(text.includes("\nName=Tarnwick\n"), text);
    assert.deepEqual(await settings.call("plugin:autostart|disable"), { ok: true, value: null });
    assert.deepEqual(await settings.call("plugin:autostart|is_enabled"), { ok: true, value: false });
    await assert.rejects(readFile(entry), { code: "ENOENT" });
  });
});

describe("on a desktop without a tray host", () => {
  let app;
  after(async () => {
    await app?.stop();
  });

  it("starts at login with no window, shows the settings window once no tray shows it, and quits when it is closed", async () => {
    app = await launch({ args: ["--autostart"] });
    const settings = await app.window("settings");
    const visibility = async () => (await settings.run(() => document.visibilityState)).value;
    assert.equal(await visibility(), "hidden", "a start at login shows nothing at first");
    await waitFor(async () => (await visibility()) === "visible", { timeout: 15_000, what: "the settings window without a tray" });
    assert.match(app.output(), /No tray shows Tarnwick on this desktop/);
    // The page's own close button: the window was the only way in, so it quits.
    // The program ends before it can answer.
    await settings.run(() => void window.__tarnwickBridge.getCurrentWindow().hide()).catch(() => {});
    assert.deepEqual(await withTimeout(app.exited, 10_000, "the program's end"), { code: 0, signal: null });
  });
});
