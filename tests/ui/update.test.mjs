// The self-update of an installed copy, in the real program: installed by
// scripts/install into a temporary home, it checks a fake update service from
// the About tab, survives scripts/install run again and a restart whose
// launcher leads nowhere or to no program the system can run, refuses a
// tampered package and keeps running its own version, then downloads and
// installs a newer package signed with the test's key, restarts through the
// launcher (storing first, as a quit does, the save that waited behind
// commands waiting for another program's write, and a dictation whose upload
// the service had not answered, without a text, naming its recording), and
// shows the new version. Its program file (/proc/<pid>/exe) is never
// "(deleted)" on the way.
//
// The newer release is this build's own program given another version by
// scripts/package --version: no second build. The program takes the fake
// service's address and the test's key only because it runs with
// "--automation" (TARNWICK_AUTOMATION_UPDATER_*).
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { mkdir, mkdtemp, readFile, readdir, readlink, rename, rm, writeFile } from "node:fs/promises";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { promisify } from "node:util";
import { dictate, watchDictation } from "./dictate.mjs";
import { startClipboardPeer } from "./desktop.mjs";
import { queueChangesBehindAWriter, sqliteShellInTransaction } from "./fixtures.mjs";
import { launch, sleep, waitFor } from "./harness.mjs";
import { click, store, textOf, waitForText } from "./pageActions.mjs";
import { expectLook } from "./look.mjs";
import { holdMicrophone, speech } from "./microphone.mjs";

const SOURCE = process.env.TARNWICK_SOURCE_DIR;
const BUILD = process.env.TARNWICK_BUILD_DIR;
const run = promisify(execFile);

/**
 * The update service: the manifest and one package, which it hands out in
 * slow pieces. It stands in for the cloud service too, whose dictation
 * requests it takes and never answers.
 */
async function updateService() {
  const served = { manifest: {}, package: Buffer.alloc(0), dictations: 0 };
  const server = createServer(async (request, response) => {
    if (request.method === "POST" && request.url === "/api/v1/dictate") {
      served.dictations += 1;
      request.resume();
      return;
    }
    if (request.url === "/version.json") {
      response.writeHead(200, { "Content-Type": "application/json" });
      response.end(JSON.stringify(served.manifest));
      return;
    }
    if (!request.url.endsWith(".tar.gz")) {
      response.writeHead(404).end();
      return;
    }
    const body = served.package;
    response.writeHead(200, { "Content-Type": "application/gzip", "Content-Length": body.length });
    const size = Math.ceil(body.length / 12);
    for (let at = 0; at < body.length; at += size) {
      response.write(body.subarray(at, at + size));
      await sleep(120);
    }
    response.end();
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return {
    served,
    baseUrl: `http://127.0.0.1:${server.address().port}`,
    close: () =>
      new Promise((resolve) => {
        server.close(resolve);
        server.closeAllConnections();
      }),
  };
}

describe("the self-update of an installed copy", () => {
  let work;
  let home;
  let service;
  let app;
  let pkg;
  let launcher;
  let releases;

  const programOf = async (pid) => readlink(`/proc/${pid}/exe`);
  const commandLineOf = async (pid) => (await readFile(`/proc/${pid}/cmdline`, "utf8")).split("\0").filter(Boolean);

  /** The settings window shown at its size, on the About tab of its main layout. */
  async function aboutTab() {
    const page = await app.window("settings");
    await waitFor(async () => (await page.run(() => !!document.querySelector("nav"))).value, {
      what: "the main layout",
      timeout: 20_000,
    });
    await page.focus();
    await app.browser.setWindowRect(0, 0, 720, 500);
    await click(page, "About");
    await waitForText(page, "Version 1.0.", { what: "the version line" });
    return page;
  }

  before(async () => {
    assert.ok(SOURCE && BUILD, "TARNWICK_SOURCE_DIR and TARNWICK_BUILD_DIR are set");
    work = await mkdtemp(join(tmpdir(), "tarnwick-update-"));
    home = join(work, "home");
    await mkdir(home);
    service = await updateService();

    // Installed as a user would, into the temporary home.
    await run(join(SOURCE, "scripts/install"), ["--build-dir", BUILD], { env: { ...process.env, HOME: home } });
    launcher = join(home, ".local/bin/tarnwick");
    releases = join(home, ".local/lib/tarnwick");
    assert.equal(await readlink(join(releases, "current")), "versions/1.0.21");

    // The newer release, signed with a key made for this run only.
    await run("minisign", ["-G", "-W", "-p", join(work, "test.pub"), "-s", join(work, "test.key")]);
    await run(join(SOURCE, "scripts/package"), [
      "--build-dir", BUILD, "--version", "1.0.22", "--out", join(work, "release"),
      "--key", join(work, "test.key"), "--base-url", service.baseUrl, "--notes", "Test release",
    ]);
    pkg = await readFile(join(work, "release/tarnwick-1.0.22-linux-x86_64.tar.gz"));
    service.served.manifest = JSON.parse(await readFile(join(work, "release/version.json"), "utf8"));
    service.served.package = pkg;
    // Until the test says otherwise, the service offers the version installed.
    service.served.manifest = { ...service.served.manifest, version: "1.0.21" };

    const env = {
      TARNWICK_AUTOMATION_UPDATER_ENDPOINT: `${service.baseUrl}/version.json`,
      TARNWICK_AUTOMATION_UPDATER_PUBKEY: (await readFile(join(work, "test.pub"))).toString("base64"),
    };
    // A first start stores what takes the settings window past its first-run view.
    const first = await launch({ program: launcher, home, env });
    try {
      await store(await first.window("settings"), { onboarding_complete: "true", autostart_initialized: "true" });
    } finally {
      await first.stop();
    }
    app = await launch({ program: launcher, home, env, args: ["--autostart"] });
  });

  after(async () => {
    // The token lives in the session's keyring, which other tests share.
    await app?.pages.get("settings")?.call("set_setting", { key: "auth_token", value: "" }).catch(() => {});
    await app?.stop();
    await service?.close();
    if (work) await rm(work, { recursive: true, force: true });
  });

  it("finds no newer version from the About tab while the service offers the installed one", async () => {
    const page = await aboutTab();
    await waitForText(page, "Version 1.0.21");
    await waitForText(page, "Check for Updates", { what: "the plain button after the silent start-up check" });
    await click(page, "Check for Updates");
    await waitForText(page, "You're on the latest version");
  });

  it("keeps running its release whole when scripts/install runs again", async () => {
    await run(join(SOURCE, "scripts/install"), ["--build-dir", BUILD], { env: { ...process.env, HOME: home } });
    assert.match(await programOf(app.pid), /versions\/1\.0\.21\/bin\/tarnwick$/);
    assert.equal(await readlink(join(releases, "current")), "versions/1.0.21");
    assert.deepEqual(await readdir(join(releases, "versions")), ["1.0.21"]);
    const page = await app.window("settings");
    assert.equal((await page.call("get_settings")).ok, true, "the program answers");
  });

  it("refuses a restart whose launcher leads to no program, or to none the system can run, and carries on", async () => {
    const page = await app.window("settings");
    await rename(launcher, `${launcher}.moved`);
    try {
      const restart = await page.call("plugin:process|restart");
      assert.deepEqual(restart, {
        ok: false,
        value: `Cannot restart: ${launcher} cannot be started: No such file or directory (os error 2)`,
      });
      // An executable file of no format the system knows: the process is not
      // replaced after the quit's road, which the program takes back.
      await writeFile(launcher, "not a program\n", { mode: 0o755 });
      assert.deepEqual(await page.call("plugin:process|restart"), {
        ok: false,
        value: `Cannot restart: ${launcher}: Exec format error`,
      });
    } finally {
      await rm(launcher, { force: true });
      await rename(`${launcher}.moved`, launcher);
    }
    assert.match(await programOf(app.pid), /versions\/1\.0\.21\/bin\/tarnwick$/);
    assert.equal((await page.call("get_settings")).ok, true, "the program answers");
    assert.equal((await page.call("save_history", { rawText: "after a restart that did not happen" })).ok, true);
  });

  it("refuses a tampered package and keeps the running version whole and current", async () => {
    const page = await app.window("settings");
    const tampered = Buffer.from(pkg);
    tampered[Math.floor(tampered.length / 2)] ^= 0x01;
    service.served.manifest = { ...service.served.manifest, version: "1.0.22" };
    service.served.package = tampered;
    await click(page, "Check for Updates");
    await waitForText(page, "Install Update — v1.0.22");
    await sleep(400);
    await expectLook(page, "settings-about-update-available");

    await click(page, "Install Update — v1.0.22");
    await waitForText(page, "Update refused: the update package does not match its signature");
    await waitForText(page, "Check for Updates");
    assert.equal(await readlink(join(releases, "current")), "versions/1.0.21");
    assert.deepEqual(await readdir(join(releases, "versions")), ["1.0.21"]);
    assert.match(await programOf(app.pid), /versions\/1\.0\.21\/bin\/tarnwick$/);
    assert.match(await textOf(page), /Version 1\.0\.21/);
  });

  it("installs the signed package with its progress, restarts through the launcher and shows the new version", async () => {
    const page = await app.window("settings");
    // A dictation's upload waits for the service (which never answers it)
    // when the restart comes: the restart stores it first, as a quit does.
    for (const [key, value] of [["api_base_url", service.baseUrl], ["auth_token", "tok-restart"], ["asr_source", "cloud"]]) {
      assert.deepEqual(await page.call("set_setting", { key, value }), { ok: true, value: null }, key);
    }
    const spoken = await speech("Remember to water the plants on Tuesday.");
    const microphone = await holdMicrophone();
    try {
      await dictate(await watchDictation(page), () => microphone.play(spoken));
    } finally {
      await microphone.release();
    }
    await waitFor(() => service.served.dictations > 0, { what: "the dictation's upload", timeout: 30_000 });

    // The user's text on the clipboard, ours after a paste put it back: a
    // clipboard manager keeps it across the restart.
    const manager = await startClipboardPeer(["manager"]);
    const USERS_TEXT = "the user's text, kept across the restart";
    assert.deepEqual(await page.call("plugin:clipboard-manager|write_text", { text: USERS_TEXT }), { ok: true, value: null });
    try {
      service.served.package = pkg;
      await click(page, "Check for Updates");
      await waitForText(page, "Install Update — v1.0.22");
      // Another program writes to the database: changes of the History tab
      // wait for it on the command thread, one after the other, and a
      // dictation's save waits behind them when the restart comes. The restart
      // stores it first, as a quit does, once the other program lets go.
      const writer = await sqliteShellInTransaction(join(home, ".tarnwick", "tarnwick.db"), "BEGIN IMMEDIATE", "SELECT 'writing'");
      try {
        assert.equal(writer.answer, "writing");
        await queueChangesBehindAWriter(page, 4);
        await page.run(() => void window.__tarnwickBridge.invoke("save_history", { rawText: "saved while the database was busy" }));

        await click(page, "Install Update — v1.0.22");
        const shown = await waitFor(
          async () => {
            const match = /Downloading… (\d+)%/.exec(await textOf(page));
            return match && Number(match[1]) > 0 && Number(match[1]) < 100 ? match[0] : undefined;
          },
          { what: "the download's progress", timeout: 20_000 },
        );
        assert.ok(shown);
        await waitFor(() => app.output().includes("[quit] storing what waited for the command thread"), {
          what: "the restart's stores",
          timeout: 20_000,
        });
      } finally {
        await writer.end();
      }

      // The program replaces itself: same process, the new release's program.
      const commandLine = await waitFor(
        async () => {
          const program = await programOf(app.pid).catch(() => "");
          const commandLine = await commandLineOf(app.pid).catch(() => []);
          return /versions\/1\.0\.22\/bin\/tarnwick$/.test(program) && commandLine.length > 0 && commandLine;
        },
        { what: "the restart into 1.0.22", timeout: 60_000 },
      );
      assert.deepEqual(commandLine, [launcher, "--automation"], "restarted by the launcher, without --autostart");
      assert.equal(await readlink(join(releases, "current")), "versions/1.0.22");
      assert.deepEqual((await readdir(join(releases, "versions"))).sort(), ["1.0.21", "1.0.22"]);

      await app.reattach();
      const restarted = await aboutTab();
      await waitForText(restarted, "Version 1.0.22");
      const history = (await restarted.call("get_history")).value;
      const rows = history.map((row) => row.raw_text);
      assert.ok(rows.includes("saved while the database was busy"), `the save that waited is stored: ${rows}`);
      assert.match(app.output(), /\[quit\] storing what waited for the command thread \(busy with set_setting\): (set_setting, )*save_history\n/);
      assert.doesNotMatch(app.output(), /\[quit\] not stored/);
      const cut = /\[quit\] a dictation had no result within 2000 ms of the quit: storing its recording \((\d+\.opus)\), without a text, for the History tab's retry\n/.exec(app.output());
      assert.ok(cut, app.output());
      assert.ok(
        history.some((row) => row.raw_text === "" && row.polished_text === null && row.audio_path === cut[1]),
        JSON.stringify(history),
      );
      assert.ok((await readdir(join(home, ".tarnwick", "audio"))).includes(cut[1]), "its recording");
      assert.doesNotMatch(app.output(), /\[history\] (Added|Removed)/, "the restarted copy found every recording named");
      // Its own start-up check finds the version it runs: nothing to offer.
      await waitForText(restarted, "Check for Updates");
      assert.doesNotMatch(await textOf(restarted), /Install Update/);

      await manager.next(`saved ${USERS_TEXT}`, { since: 0, timeout: 1_000 });
      await manager.next("owner", { since: 0, timeout: 1_000 });
      assert.match(app.output(), /\[clipboard\] the clipboard manager keeps the clipboard's text after the program ends\n/);
    } finally {
      await manager.stop();
    }
  });
});
