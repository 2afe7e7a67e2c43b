// The onboarding in the real program: a first start of an installed copy
// walks through it to the main window against the fake cloud service, signed
// in through the test browser and with the speech model downloaded from a
// loopback server on the way. The settings then hold what was chosen, the
// chosen hotkey works on the test display, launch at login is on, and the
// next start opens the main window. Each step's look is compared with its
// reference.
import assert from "node:assert/strict";
import { mkdtemp, readFile, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { PROGRAM, launch, sleep, waitFor } from "./harness.mjs";
import { installedCopy, keys } from "./desktop.mjs";
import { installTestBrowser, openedByTestBrowser, slowFileServer, startFakeCloud, writeWhisperModel } from "./fixtures.mjs";
import { holdMicrophone } from "./microphone.mjs";
import { click, invokeOk, textOf, waitForText } from "./pageActions.mjs";
import { recordEvents } from "./pageEvents.mjs";
import { expectLook } from "./look.mjs";

/** Shows the settings window at its configured size (a hidden window has no screenshot). */
async function show(page) {
  await page.focus();
  await page.app.browser.setWindowRect(0, 0, 720, 500);
}

/** Waits for the step with this line, lets it draw, and compares its look. */
async function lookAtStep(page, line, name) {
  await waitForText(page, line, { what: `the ${name} step` });
  await sleep(400);
  await expectLook(page, `onboarding-${name}`);
}

/** Chooses `value` in the select with this accessible label (or the only select), as a user's choice reaches the page. */
async function choose(page, value, label) {
  const { ok, value: error } = await page.run(
    (value, label) => {
      const select = document.querySelector(label ? `select[aria-label="${label}"]` : "select");
      if (!select) throw new Error(`no select ${label ?? ""}`);
      Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, "value").set.call(select, value);
      select.dispatchEvent(new Event("change", { bubbles: true }));
    },
    value,
    label,
  );
  assert.equal(ok, true, String(error));
}

/**
 * Presses the replaced dictation hotkey, the paste hotkey and then the new
 * dictation hotkey through XTEST: the recorder page gets "paste:last" (the
 * history is empty, so nothing is pasted) and then "hotkey:start" only, so
 * the replaced one is no longer registered and the new one is. The dictation
 * it starts is cancelled with the overlay's ✕.
 */
async function pressHotkeys(recorder, replaced, hotkey) {
  const events = await recordEvents(recorder, ["hotkey:start", "hotkey:stop", "paste:last"]);
  await recorder.call("reset_hotkey_state");
  await keys(replaced, "ctrl+shift+l", hotkey);
  await waitFor(async () => (await events.seen()).includes("hotkey:start"), { what: `hotkey:start from ${hotkey}` });
  assert.deepEqual(await events.seen(), ["paste:last", "hotkey:start"]);
  const inRecorder = async (check) => (await recorder.run(check)).value;
  await waitFor(() => inRecorder(() => document.visibilityState === "visible" && !!document.querySelector("[data-testid=cancel]")), {
    what: "the overlay recording",
    timeout: 15_000,
  });
  await recorder.run(() => document.querySelector("[data-testid=cancel]").click());
  await waitFor(async () => (await inRecorder(() => document.visibilityState)) === "hidden", { what: "the overlay hidden again", timeout: 15_000 });
}

describe("the onboarding on a first start", () => {
  let cloud;
  let home;
  let installed;
  let app;
  let modelServer;
  let env;

  before(async () => {
    cloud = await startFakeCloud();
    installed = await installedCopy(PROGRAM);
    home = await mkdtemp(join(tmpdir(), "tarnwick-ui-onboarding-"));
    const model = join(home, "model.bin");
    await writeWhisperModel(model);
    modelServer = await slowFileServer(await readFile(model));
    env = { TARNWICK_PAGE_CLOUD_BASE: cloud.baseUrl, ...(await installTestBrowser(home)) };
  });
  after(async () => {
    await app?.stop();
    await modelServer?.close();
    await cloud?.stop();
    await installed?.remove();
    await rm(home, { recursive: true, force: true });
  });

  it("walks from the welcome to the main window; the settings hold what was chosen and the next start skips it", async () => {
    app = await launch({ program: installed.program, home, env });
    let page = await app.window("settings");
    await show(page);
    await waitForText(page, "Get Started", { what: "the onboarding on a first start" });

    // The speech model of the catalogue (written at the first model list) comes from the loopback server;
    // its listed size stays the default catalogue's.
    await invokeOk(page, "get_available_models");
    const catalogue = join(home, ".tarnwick", "models.json");
    const models = JSON.parse(await readFile(catalogue, "utf8"));
    models.asr.url = modelServer.url;
    await writeFile(catalogue, JSON.stringify(models, null, 2));
    const [device] = await invokeOk(page, "list_audio_devices");
    await cloud.setDefault("GET /api/v1/user/status", { body: { config: {} } });

    await lookAtStep(page, "Voice input for any app, powered by AI", "welcome");
    await click(page, "Get Started");
    await lookAtStep(page, "Opens your browser for secure sign-in via Google, Apple, or email", "login");

    // The page opens the sign-in page in the browser, which visits it; the service then answers the token poll.
    const profile = { token: "tok-onboarding", name: "Grace Hopper", email: "grace@example.com" };
    await click(page, "Sign in with browser →");
    const visited = await waitFor(async () => (await cloud.requests()).find((request) => request.target.startsWith("/auth/signin?")), {
      what: "the browser's visit of the sign-in page",
      timeout: 15_000,
    });
    const signInPage = new URL(visited.target, cloud.baseUrl);
    const sessionId = signInPage.searchParams.get("session_id");
    assert.match(sessionId, /^[0-9a-f]{32}$/);
    assert.deepEqual(await openedByTestBrowser(home), [signInPage.href]);
    await waitForText(page, "Waiting for sign-in...");
    await cloud.script("GET /auth/token", [{ body: { status: "ok", ...profile } }]);
    await waitForText(page, "Grace Hopper", { what: "the signed-in card" });
    const polls = (await cloud.requests()).filter((request) => request.target.startsWith("/auth/token?"));
    assert.ok(polls.length > 0 && polls.every((request) => request.target === `/auth/token?session_id=${sessionId}`));

    // It moves on by itself once signed in.
    await lookAtStep(page, "Tarnwick needs access to your microphone", "permissions");
    if (device) await choose(page, device.name, "Input device");
    await click(page, "Next");

    await lookAtStep(page, "Choose Transcription Mode", "mode");
    assert.match(await textOf(page), /One-time 547 MB model download/);
    await page.run(() => [...document.querySelectorAll("[role=radio]")].find((card) => card.textContent.includes("Local")).click());
    await lookAtStep(page, "Download 547 MB & Continue", "mode-local");
    await click(page, "Download 547 MB & Continue");
    const seen = new Set();
    await waitFor(
      async () => {
        const text = await textOf(page);
        for (const match of text.matchAll(/Downloading model… (\d+)%/g)) seen.add(Number(match[1]));
        return text.includes("Press this shortcut anywhere to start/stop dictation");
      },
      { what: "the download to finish and the hotkey step", timeout: 60_000, interval: 40 },
    );
    assert.ok([...seen].some((percent) => percent > 0 && percent < 100), `progress shown: ${[...seen]}`);

    await lookAtStep(page, "Click to change", "hotkey");
    await click(page, "Ctrl + Shift + Space");
    await waitForText(page, "Press keys...");
    await page.focus();
    await app.browser.keys(["Control", "Shift", "k"]);
    // Stored (one the shell refused would be put back); the presses at the end show it registered.
    const hotkey = "CmdOrCtrl+Shift+K";
    await waitFor(async () => (await invokeOk(page, "get_settings")).hotkey === hotkey, { what: `the hotkey ${hotkey} stored` });
    await waitForText(page, "Ctrl + Shift + K");
    await click(page, "Next");

    await lookAtStep(page, "Which language do you mainly speak when dictating?", "language");
    await choose(page, "de");
    await click(page, "Next");

    await lookAtStep(page, "Press Ctrl + Shift + K to start recording", "done");
    await click(page, "Start Using Tarnwick");
    await waitFor(async () => (await page.run(() => !!document.querySelector("nav"))).value, { what: "the main layout" });

    const settings = await invokeOk(page, "get_settings");
    assert.deepEqual(
      {
        auth_user_email: settings.auth_user_email,
        audio_device: settings.audio_device,
        polish_source: settings.polish_source,
        asr_source: settings.asr_source,
        hotkey: settings.hotkey,
        language: settings.language,
        onboarding_complete: settings.onboarding_complete,
        autostart_initialized: settings.autostart_initialized,
      },
      {
        auth_user_email: profile.email,
        audio_device: device?.name ?? "default",
        polish_source: "cloud",
        asr_source: "local",
        hotkey,
        language: "de",
        onboarding_complete: "true",
        autostart_initialized: "true",
      },
    );
    assert.ok(settings.auth_token, "the sign-in token is stored");
    // Launch at login: the desktop's autostart entry starts the installed copy's launcher.
    assert.deepEqual(await page.call("plugin:autostart|is_enabled"), { ok: true, value: true });
    const entry = await readFile(join(home, ".config", "autostart", "com.tarnwick.desktop.desktop"), "utf8");
    assert.ok(entry.includes(`\nExec="${installed.launcher}" "--autostart"\n`), entry);
    // The recordings and the recorder's tones go through the shared test microphone.
    const microphone = await holdMicrophone();
    try {
      const started = await page.call("start_recording");
      assert.equal(started.ok, true, `the downloaded model is loaded, so a local dictation starts: ${JSON.stringify(started.value)}`);
      await page.call("cancel_recording");
      await pressHotkeys(await app.window("recorder"), "ctrl+shift+space", "ctrl+shift+k");
    } finally {
      await microphone.release();
    }

    await app.stop();
    app = await launch({ program: installed.program, home, env });
    page = await app.window("settings");
    await waitFor(async () => (await page.run(() => !!document.querySelector("nav"))).value, { what: "the main layout at the next start" });
    assert.doesNotMatch(await textOf(page), /Get Started/);
  });
});
