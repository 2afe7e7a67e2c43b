// Storage under the real program: a database file it cannot use (its
// start-up says which file and why, in the log and in a dialog, and leaves
// the file as it was; a start meanwhile is not handed over to it but says so
// itself); a data directory with no room left, a history row or a recording
// that cannot be stored (the dictation is still pasted, the overlay says what
// was not saved and why, and no recording stays without a row); what a run
// killed in the middle of its writes left (its temporary files gone and its
// recording given an entry at the next start, never at a second start that
// gives way, nor at one in another desktop session on the same home, which
// runs beside); and a quit (the tray's, a page's, a
// signal's; a signal ignored since the start, as under nohup, ends nothing),
// after which the database file alone holds every row and a clipboard
// manager the clipboard's text (a paste that waited put the user's text back
// first), also the row of a
// dictation whose save waited behind a command that waited for another
// program's write, and the entry of a dictation whose upload the service had
// not answered, naming its recording, which the next start keeps and the
// History tab's retry transcribes; beside another program that reads the
// database, a quit is quick, leaves the file whole and keeps its write-ahead
// log, and says so.
import assert from "node:assert/strict";
import { execFile, spawn } from "node:child_process";
import { createHash } from "node:crypto";
import { chmod, copyFile, mkdir, mkdtemp, readdir, readFile, rm, stat, statfs, writeFile } from "node:fs/promises";
import { tmpdir, userInfo } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { describe, it } from "node:test";
import { promisify } from "node:util";
import { dictate, signInToCloud, startTranscribingCloud, watchDictation } from "./dictate.mjs";
import {
  clickTrayEntry,
  keys,
  startClipboardPeer,
  startTextField,
  startTrayWatcher,
  startWithScreenReader,
  trayMenu,
  windowNamed,
} from "./desktop.mjs";
import { queueChangesBehindAWriter, sqliteShellInTransaction, writeDatabase } from "./fixtures.mjs";
import { PROGRAM, launch, sleep, startProgram, waitFor, withTimeout } from "./harness.mjs";
import { holdMicrophone, speech } from "./microphone.mjs";
import { click, reload, store, waitForText } from "./pageActions.mjs";

const run = promisify(execFile);
const root = userInfo().uid === 0;

/** Every file and folder under `dir`: its mode, and a file's hash. */
async function snapshot(dir) {
  const entries = {};
  const visit = async (path) => {
    const info = await stat(path);
    entries[path] = { mode: (info.mode & 0o7777).toString(8) };
    if (info.isDirectory()) {
      for (const name of (await readdir(path)).sort()) await visit(join(path, name));
    } else {
      entries[path].sha256 = createHash("sha256").update(await readFile(path)).digest("hex");
    }
  };
  await visit(dir);
  return entries;
}

/**
 * Starts the program (no WebDriver: it ends in its start-up) with `home`,
 * where what its dialog says can be read as a screen reader reads it. As
 * root, which reads and writes whatever a file's mode says, it runs without
 * that right, as a user meets a read-only file.
 */
function startWithoutFileRights(home) {
  const [command, args] = root
    ? ["setpriv", ["--bounding-set=-dac_override,-dac_read_search", "--", PROGRAM]]
    : [PROGRAM, []];
  return startWithScreenReader(command, args, { ...process.env, HOME: home });
}

describe("a database file the program cannot use", () => {
  const garbage = Buffer.from("My notes, not a database.\n".repeat(300));
  const cases = [
    {
      name: "garbage bytes",
      arrange: (dataDir) => writeFile(join(dataDir, "tarnwick.db"), garbage),
      message: (file) => `could not enable WAL mode: ${file}: file is not a database`,
    },
    {
      name: "a read-only file",
      arrange: async (dataDir) => {
        await writeDatabase(dataDir);
        await chmod(join(dataDir, "tarnwick.db"), 0o444);
      },
      message: (file) => `could not open SQLite database: ${file}: attempt to write a readonly database`,
    },
    {
      name: "a read-only directory",
      arrange: async (dataDir) => {
        await writeDatabase(dataDir);
        await chmod(dataDir, 0o555);
      },
      message: (file) => `could not enable WAL mode: ${file}: attempt to write a readonly database`,
    },
    {
      name: "a directory in the file's place",
      arrange: async (dataDir) => {
        await mkdir(join(dataDir, "tarnwick.db"));
        await writeFile(join(dataDir, "tarnwick.db", "inside"), "kept");
      },
      message: (file) => `could not open SQLite database: ${file}: unable to open database file`,
    },
  ];

  for (const c of cases) {
    it(`${c.name}: ends with status 101, names the file and SQLite's reason in the log and a dialog, and leaves the file as it was`, async () => {
      const home = await mkdtemp(join(tmpdir(), "tarnwick-ui-"));
      const dataDir = join(home, ".tarnwick");
      const program = { kill: () => {} };
      try {
        await mkdir(dataDir, { mode: 0o700 });
        await c.arrange(dataDir);
        const before = await snapshot(dataDir);
        const message = c.message(join(dataDir, "tarnwick.db"));

        Object.assign(program, await startWithoutFileRights(home));
        const dialog = await waitFor(() => windowNamed(program.pid, "Tarnwick").catch(() => null), {
          what: `the dialog (program output: ${program.output()})`,
        });
        assert.deepEqual(await program.labels("tarnwick"), ["Tarnwick cannot start", message]);
        assert.equal(program.output().trim().split("\n").at(-1), message);
        // The dialog's button has the focus: Enter closes it.
        await run("xdotool", ["windowactivate", "--sync", dialog]);
        await keys("Return");
        assert.deepEqual(await withTimeout(program.exited, 10_000, "the end of the program"), { code: 101, signal: null });
        assert.deepEqual(await snapshot(dataDir), before);
      } finally {
        program.kill();
        await chmod(dataDir, 0o700).catch(() => {});
        await rm(home, { recursive: true, force: true });
      }
    });
  }
});

describe("a second start while the first says why it cannot start", () => {
  it("starts on its own and shows the same reason, instead of being told that the first one comes forward", async () => {
    const home = await mkdtemp(join(tmpdir(), "tarnwick-ui-"));
    const dataDir = join(home, ".tarnwick");
    const message = `could not enable WAL mode: ${join(dataDir, "tarnwick.db")}: file is not a database`;
    const started = [];
    try {
      await mkdir(dataDir, { mode: 0o700 });
      await writeFile(join(dataDir, "tarnwick.db"), "My notes, not a database.\n".repeat(300));
      const first = await startWithScreenReader(PROGRAM, [], { ...process.env, HOME: home });
      started.push(first);
      const dialogOf = (program) =>
        waitFor(() => windowNamed(program.pid, "Tarnwick").catch(() => null), {
          what: `the dialog (program output: ${program.output()})`,
        });
      const firstDialog = await dialogOf(first);
      // On the first one's session bus, where it held the program's name.
      const second = await startWithScreenReader(PROGRAM, [], { ...process.env, HOME: home }, { sessionBus: first.sessionBus });
      started.push(second);
      const secondDialog = await dialogOf(second);
      assert.deepEqual(await second.labels("tarnwick"), ["Tarnwick cannot start", message]);
      assert.doesNotMatch(second.output(), /running already|comes forward/);
      for (const [program, dialog] of [[second, secondDialog], [first, firstDialog]]) {
        await run("xdotool", ["windowactivate", "--sync", dialog]);
        await keys("Return");
        assert.deepEqual(await withTimeout(program.exited, 10_000, "the end of the program"), { code: 101, signal: null });
      }
    } finally {
      for (const program of started) program.kill();
      await rm(home, { recursive: true, force: true });
    }
  });
});

/**
 * A dictation by the hotkey into a text field in front, with the test microphone held: waits for
 * `pasted` to arrive there, then for the overlay's error line. Answers the line and the dictation's result.
 */
async function dictateUntilTheErrorLine({ settings, recorder, spoken, pasted }) {
  const watched = await watchDictation(settings);
  const field = await startTextField("Notes");
  try {
    const microphone = await holdMicrophone();
    try {
      await dictate(watched, () => microphone.play(spoken));
      assert.equal(await field.next(`text ${pasted}`, { since: 0, timeout: 30_000 }), `text ${pasted}`);
    } finally {
      await microphone.release();
    }
  } finally {
    await field.stop();
  }
  const alert = await waitFor(
    async () => (await recorder.run(() => document.querySelector("[role=alert]")?.textContent ?? null)).value,
    { what: "the error line after the paste" },
  );
  const [result] = await watched.results();
  return { alert, result };
}

describe("a data directory with no room left", () => {
  const SPOKEN = "Remember to water the plants on Tuesday.";
  const TRANSCRIBED = "Remember to water the plants on Tuesday.";

  it(
    "pastes the dictation, then says what was not saved and why; no partial recording stays, and the database stays whole",
    { skip: !root && "a full disk is a small tmpfs, which only root can mount (CI runs as root)" },
    async () => {
      const home = await mkdtemp(join(tmpdir(), "tarnwick-ui-"));
      const dataDir = join(home, ".tarnwick");
      const filler = join(dataDir, "filler");
      let mounted = false;
      let watcher, cloud, app;
      try {
        await mkdir(dataDir, { mode: 0o700 });
        await run("mount", ["-t", "tmpfs", "-o", "size=3m,mode=0700", "tarnwick-full", dataDir]);
        mounted = true;
        watcher = await startTrayWatcher();
        cloud = await startTranscribingCloud(TRANSCRIBED);
        const spoken = await speech(SPOKEN);

        app = await launch({ home, args: ["--autostart"] });
        let settings = await app.window("settings");
        const recorder = await app.window("recorder");
        await signInToCloud(settings, cloud, "tok-full-disk");
        assert.equal((await settings.call("save_history", { rawText: "kept from before" })).ok, true);

        // Every block of the data directory taken.
        await run("dd", ["if=/dev/zero", `of=${filler}`, "bs=64k"]).then(
          () => assert.fail("dd filled 3 MB without running out of room"),
          (error) => assert.match(error.stderr, /No space left on device/),
        );
        assert.equal((await statfs(dataDir)).bavail, 0);

        // After the paste, the overlay says why the dictation was not kept.
        const { alert, result } = await dictateUntilTheErrorLine({ settings, recorder, spoken, pasted: TRANSCRIBED });
        const noRoom = `${dataDir}/audio: No space left on device (os error 28)`;
        assert.ok(["Not saved: database or disk is full", `Recording not saved: ${noRoom}`].includes(alert), alert);
        assert.equal(result.text, TRANSCRIBED);
        assert.equal(result.archive_error, noRoom);
        assert.equal(result.audio_file, undefined);
        // The recording that could not be written whole is not left behind.
        assert.deepEqual(await readdir(join(dataDir, "audio")).catch(() => []), []);

        // Room again: the database answers, with what it held before, now
        // and after a restart.
        await rm(filler);
        const texts = async () => (await settings.call("get_history", { limit: 10 })).value.map((row) => row.raw_text);
        assert.ok((await texts()).includes("kept from before"));
        await app.stop();
        app = await launch({ home, args: ["--autostart"] });
        settings = await app.window("settings");
        assert.ok((await texts()).includes("kept from before"));
      } finally {
        // The token lives in the session's keyring, which other tests share.
        await app?.pages.get("settings")?.call("set_setting", { key: "auth_token", value: "" }).catch(() => {});
        await app?.stop();
        await cloud?.stop();
        await watcher?.stop();
        if (mounted) await run("umount", ["--lazy", dataDir]);
        await rm(home, { recursive: true, force: true });
      }
    },
  );
});

/**
 * A session bus of the test's own, as another desktop session of the same user has: its address, and
 * `stop()`.
 */
async function startSessionBus() {
  const daemon = spawn("dbus-daemon", ["--session", "--nofork", "--print-address=1"], { stdio: ["ignore", "pipe", "inherit"] });
  const exited = new Promise((resolve) => daemon.on("exit", resolve));
  const lines = createInterface({ input: daemon.stdout })[Symbol.asyncIterator]();
  const { value } = await withTimeout(lines.next(), 10_000, "the address of a session bus of its own");
  return {
    address: value.trim(),
    async stop() {
      daemon.kill();
      await withTimeout(exited, 5_000, "the session bus's end").catch(() => daemon.kill("SIGKILL"));
    },
  };
}

/**
 * A copy of the program started with `home` in another desktop session (a session bus of its own, so
 * it is not handed over to a copy that runs), beside the running one: resolves once it has said at its
 * start that it keeps what an interrupted run may have left, with its output and `stop()`.
 */
async function startInAnotherSession(home, env = {}) {
  const bus = await startSessionBus();
  const copy = startProgram(PROGRAM, ["--automation", "--autostart"], {
    HOME: home,
    DBUS_SESSION_BUS_ADDRESS: bus.address,
    NO_AT_BRIDGE: "1",
    ...env,
  });
  const stop = async () => {
    copy.kill();
    await withTimeout(copy.exited, 10_000, "the end of the copy in another session");
    await bus.stop();
  };
  try {
    await waitFor(() => copy.output().includes("[setup] Kept what an interrupted run may have left in"), {
      timeout: 30_000,
      what: "the start in another session to run",
    });
  } catch (error) {
    await stop();
    throw new Error(`${error.message}; its output:\n${copy.output()}`);
  }
  return { output: copy.output, stop };
}

describe("what a run killed in the middle of its writes left", () => {
  it("goes at the next start, its recording kept with an entry of its own, and neither a second start that gives way to the running copy nor one in another desktop session touches any of it", async () => {
    const home = await mkdtemp(join(tmpdir(), "tarnwick-ui-"));
    const dataDir = join(home, ".tarnwick");
    const audio = join(dataDir, "audio");
    const prompts = join(dataDir, "prompts");
    const env = { XDG_CONFIG_HOME: join(home, ".config") };
    const autostart = join(home, ".config", "autostart");
    // Temporary files of whole-file writes cut short, in each folder the program writes them in.
    const leftovers = [
      join(audio, ".1741529159002.opus.tarnwick-tmp-k3v9x0qa"),
      join(prompts, ".polish.txt.tarnwick-tmp-k3v9x0qa"),
      join(dataDir, ".models.json.tarnwick-tmp-k3v9x0qa"),
      join(autostart, ".com.tarnwick.desktop.desktop.tarnwick-tmp-k3v9x0qa"),
    ];
    // A recording its entry names, one whose entry was never saved, a file of the user's, other
    // programs' look-alikes.
    const unnamed = join(audio, "1741529159003.opus");
    const kept = [
      join(audio, "1741529159001.opus"),
      unnamed,
      join(audio, "notes.opus"),
      join(dataDir, ".notes.txt.tmp-20261217"),
      join(prompts, ".draft.md.tmp-abc12345"),
      join(autostart, ".other.desktop.tarnwick-tmp-k3v9x0qa"),
    ];
    const present = async (path) => stat(path).then(() => true, () => false);
    let watcher, app, other;
    try {
      watcher = await startTrayWatcher();
      app = await launch({ home, env, args: ["--autostart"] });
      const settings = await app.window("settings");
      for (const path of [...leftovers, ...kept]) {
        await mkdir(join(path, ".."), { recursive: true });
        await writeFile(path, "a file in the making");
      }
      assert.equal((await settings.call("save_history", { rawText: "kept", audioPath: "1741529159001.opus" })).ok, true);

      // To the copy that runs, these may be files in the making.
      const second = startProgram(PROGRAM, ["--automation"], { HOME: home, ...env });
      assert.deepEqual(await withTimeout(second.exited, 30_000, "the second start's end"), { code: 0, signal: null });
      assert.match(second.output(), /Tarnwick is running already/);
      for (const path of [...leftovers, ...kept]) assert.equal(await present(path), true, path);

      // The same to a copy in another desktop session, which runs beside it and says what it keeps.
      other = await startInAnotherSession(home, env);
      assert.ok(
        other
          .output()
          .includes(
            `[setup] Kept what an interrupted run may have left in ${dataDir} (temporary files, unfinished downloads, ` +
              "recordings that no entry names) for a start that runs alone: another copy of Tarnwick runs on it " +
              "(maybe in another desktop session)\n",
          ),
        other.output(),
      );
      assert.doesNotMatch(other.output(), /Removed|Added/);
      await other.stop();
      other = undefined;
      for (const path of [...leftovers, ...kept]) assert.equal(await present(path), true, path);

      process.kill(app.pid, "SIGKILL");
      await withTimeout(app.exited, 10_000, "the end of the killed copy");
      await app.stop();
      app = await launch({ home, env, args: ["--autostart"] });
      const restarted = await app.window("settings");
      for (const path of leftovers) assert.equal(await present(path), false, path);
      for (const path of kept) assert.equal(await present(path), true, path);
      const output = app.output();
      assert.ok(
        output.includes(
          "[history] Added 1 entry without a text for the recording that no entry named, to transcribe from the " +
            "History tab: 1741529159003.opus\n",
        ),
        output,
      );
      const [newest] = (await restarted.call("get_history", { limit: 1 })).value;
      assert.deepEqual([newest.raw_text, newest.audio_path, newest.created_at], ["", "1741529159003.opus", "2025-03-09 14:05:59"]);
      for (const path of leftovers) {
        const [folder, name] = [join(path, ".."), path.slice(path.lastIndexOf("/") + 1)];
        assert.ok(output.includes(`[setup] Removed 1 temporary file that an interrupted write left in ${folder}: ${name}\n`), path);
      }
    } finally {
      await other?.stop();
      await app?.stop();
      await watcher?.stop();
      await rm(home, { recursive: true, force: true });
    }
  });
});

/**
 * The history's texts (or the `columns` given, each row as an array) as a copy of `file` alone holds
 * it, in id order: no write-ahead log beside it, unless `withLog`. A copy that is not whole fails.
 */
async function rowsInTheFileAlone(file, { columns = ["raw_text"], withLog = false } = {}) {
  const dir = await mkdtemp(join(tmpdir(), "tarnwick-copy-"));
  try {
    const copy = join(dir, "copy.db");
    await copyFile(file, copy);
    if (withLog) await copyFile(`${file}-wal`, `${copy}-wal`);
    const check = await run("sqlite3", [copy, "PRAGMA integrity_check"]);
    assert.equal(check.stdout.trim(), "ok", "the copy is whole");
    const { stdout } = await run("sqlite3", ["-json", copy, `SELECT ${columns.join(", ")} FROM history ORDER BY id`]);
    const rows = stdout.trim() === "" ? [] : JSON.parse(stdout);
    return rows.map((row) => (columns.length === 1 ? row[columns[0]] : columns.map((column) => row[column])));
  } finally {
    await rm(dir, { recursive: true, force: true });
  }
}

describe("a dictation whose history row or recording cannot be stored", () => {
  const SPOKEN = "Remember to water the plants on Tuesday.";
  const TRANSCRIBED = "Remember to water the plants on Tuesday.";
  const cases = [
    {
      name: "a history that refuses inserts",
      arrange: async (dataDir) => {
        await writeDatabase(dataDir);
        await run("sqlite3", [
          join(dataDir, "tarnwick.db"),
          "CREATE TRIGGER refuse BEFORE INSERT ON history BEGIN SELECT RAISE(ABORT, 'the history is closed'); END",
        ]);
      },
      alert: () => "Not saved: the history is closed",
      // The recording was archived, and goes with the row it never got.
      check: async ({ dataDir, result, output, texts }) => {
        assert.match(result.audio_file, /^\d+\.opus$/);
        assert.deepEqual(await readdir(join(dataDir, "audio")), []);
        assert.match(
          output,
          new RegExp(`\\[history\\] Removed the recording ${result.audio_file} of an entry that could not be stored \\(the history is closed\\)`),
        );
        assert.deepEqual(texts, ["kept from before"]);
      },
    },
    {
      name: "a recordings folder that is a file",
      arrange: (dataDir) => writeFile(join(dataDir, "audio"), "a file where the recordings belong"),
      alert: (dataDir) => `Recording not saved: ${dataDir}/audio: Not a directory (os error 20)`,
      // The text is in the history, without a recording.
      check: async ({ dataDir, result, history }) => {
        assert.equal(result.audio_file, undefined);
        assert.equal(result.archive_error, `${dataDir}/audio: Not a directory (os error 20)`);
        assert.deepEqual(
          history.map((row) => [row.raw_text, row.audio_path]),
          [[TRANSCRIBED.toLowerCase(), null]],
        );
      },
    },
  ];

  for (const c of cases) {
    it(`${c.name}: pastes the text, then says what was not saved and why`, async () => {
      const home = await mkdtemp(join(tmpdir(), "tarnwick-ui-"));
      const dataDir = join(home, ".tarnwick");
      let watcher, cloud, app;
      try {
        await mkdir(dataDir, { mode: 0o700 });
        await c.arrange(dataDir);
        watcher = await startTrayWatcher();
        cloud = await startTranscribingCloud(TRANSCRIBED);
        const spoken = await speech(SPOKEN);
        app = await launch({ home, args: ["--autostart"] });
        const settings = await app.window("settings");
        const recorder = await app.window("recorder");
        await signInToCloud(settings, cloud, "tok-unstored");

        const { alert, result } = await dictateUntilTheErrorLine({ settings, recorder, spoken, pasted: TRANSCRIBED });
        assert.equal(alert, c.alert(dataDir));
        assert.equal(result.text, TRANSCRIBED);
        const history = (await settings.call("get_history", { limit: 10 })).value;
        await c.check({ dataDir, result, output: app.output(), history, texts: history.map((row) => row.raw_text) });
      } finally {
        // The token lives in the session's keyring, which other tests share.
        await app?.pages.get("settings")?.call("set_setting", { key: "auth_token", value: "" }).catch(() => {});
        await app?.stop();
        await cloud?.stop();
        await watcher?.stop();
        await rm(home, { recursive: true, force: true });
      }
    });
  }
});

describe("a quit", () => {
  const quits = [
    {
      name: "the tray's Quit",
      quit: async () => {
        await waitFor(async () => (await trayMenu())?.some((item) => item.label === "Quit Tarnwick"), { what: "the tray's Quit" });
        await clickTrayEntry("Quit Tarnwick");
      },
    },
    {
      // As a script's background job under nohup: the terminal's SIGINT
      // (Ctrl+C) and SIGHUP (closed), ignored since the start, stay ignored.
      name: "the session's SIGTERM, started in a script's background under nohup",
      through: ["sh", "-c", 'trap "" INT; exec nohup "$@"', "sh"],
      quit: async (app, settings) => {
        for (const signal of ["SIGHUP", "SIGINT"]) {
          process.kill(app.pid, signal);
          assert.equal((await settings.call("get_settings")).ok, true, `still running after ${signal}`);
        }
        process.kill(app.pid, "SIGTERM");
        await withTimeout(app.exited, 15_000, "the program's end");
        assert.match(app.output(), /\[shell\] SIGHUP stays ignored, as it was when the program started\n/);
        assert.match(app.output(), /\[shell\] SIGINT stays ignored, as it was when the program started\n/);
        assert.doesNotMatch(app.output(), /SIG(HUP|INT): quitting/);
      },
    },
    { name: "a terminal's SIGINT (Ctrl+C)", quit: async (app) => process.kill(app.pid, "SIGINT") },
    { name: "the SIGHUP of a terminal that closes", quit: async (app) => process.kill(app.pid, "SIGHUP") },
    {
      name: "a page's exit",
      // The program may end before WebDriver answers: its end is what counts.
      quit: (app, settings) =>
        settings.run(() => void window.__tarnwickBridge.invoke("plugin:process|exit", { code: 0 })).catch(() => {}),
    },
  ];

  /** The clipboard's text as a program that asks now gets it. */
  async function clipboardNow() {
    const reader = await startClipboardPeer(["poll", "60000"]);
    try {
      return (await reader.next("got", { since: 0 })).replace(/^got-none$|^got /, "");
    } finally {
      await reader.stop();
    }
  }

  // The user's text is ours on the clipboard after a paste, which put it back:
  // the desktop's clipboard manager keeps it after the end.
  const USERS_TEXT = "the user's text, kept after the quit";

  for (const q of quits) {
    it(`through ${q.name} ends with status 0, tarnwick.db alone then holds every row, and a clipboard manager keeps the clipboard's text`, async () => {
      const home = await mkdtemp(join(tmpdir(), "tarnwick-ui-"));
      const file = join(home, ".tarnwick", "tarnwick.db");
      let watcher, app, manager;
      try {
        watcher = await startTrayWatcher();
        manager = await startClipboardPeer(["manager"]);
        app = await launch({ home, args: ["--autostart"], through: q.through });
        const settings = await app.window("settings");
        const texts = ["first", "second", "third"];
        for (const rawText of texts) assert.equal((await settings.call("save_history", { rawText })).ok, true);
        // Until the quit, the rows live in the write-ahead log only.
        await assert.rejects(rowsInTheFileAlone(file), /no such table: history/);
        assert.equal((await settings.call("plugin:clipboard-manager|write_text", { text: USERS_TEXT })).ok, true);

        await q.quit(app, settings);
        assert.deepEqual(await withTimeout(app.exited, 15_000, "the program's end"), { code: 0, signal: null });
        assert.deepEqual(await rowsInTheFileAlone(file), texts);
        await manager.next(`saved ${USERS_TEXT}`, { since: 0, timeout: 1_000 });
        await manager.next("owner", { since: 0, timeout: 1_000 });
        assert.equal(await clipboardNow(), USERS_TEXT);
      } finally {
        await app?.stop();
        await manager?.stop();
        await watcher?.stop();
        await rm(home, { recursive: true, force: true });
      }
    });
  }

  it("puts the user's text back at a SIGTERM while a paste waits for a stopped field, and a clipboard manager keeps it", async () => {
    let app, manager, field;
    try {
      manager = await startClipboardPeer(["manager"]);
      app = await launch({ args: ["--autostart"] });
      const settings = await app.window("settings");
      assert.equal((await settings.call("save_history", { rawText: "the dictation pasted again" })).ok, true);
      field = await startTextField("Notes");
      // Copied in a program that goes on running (here: ours), not in the one that stops.
      assert.equal((await settings.call("plugin:clipboard-manager|write_text", { text: USERS_TEXT })).ok, true);
      field.suspend();
      await settings.run(() => window.__tarnwickBridge.emit("paste:last"));
      // The paste has kept the user's text and put its own on the clipboard;
      // the stopped field never asks for it.
      await waitFor(async () => (await clipboardNow()) === "the dictation pasted again", { what: "the paste's text on the clipboard" });
      process.kill(app.pid, "SIGTERM");
      assert.deepEqual(await withTimeout(app.exited, 15_000, "the program's end"), { code: 0, signal: null });
      assert.match(app.output(), /\[clipboard\] a paste still waited for the window in front: the user's text is back on the clipboard\n/);
      assert.match(app.output(), /\[clipboard\] the clipboard manager keeps the clipboard's text after the program ends\n/);
      await manager.next(`saved ${USERS_TEXT}`, { since: 0, timeout: 1_000 });
      assert.equal(await clipboardNow(), USERS_TEXT);
    } finally {
      field?.resume();
      await field?.stop();
      await app?.stop();
      await manager?.stop();
    }
  });
});

describe("a quit while a dictation's save waits behind a command that waits for the database", () => {
  const SPOKEN = "Remember to water the plants on Tuesday.";
  const TRANSCRIBED = "Remember to water the plants on Tuesday.";
  const answer = { raw_text: TRANSCRIBED.toLowerCase(), final_text: TRANSCRIBED, language: "en" };

  it("stores the dictation's row, naming its recording, in tarnwick.db before the end; and one whose upload waits, without a text, for a retry", async () => {
    const home = await mkdtemp(join(tmpdir(), "tarnwick-ui-"));
    const dataDir = join(home, ".tarnwick");
    const file = join(dataDir, "tarnwick.db");
    let watcher, cloud, app, field, microphone, writer;
    try {
      watcher = await startTrayWatcher();
      cloud = await startTranscribingCloud(TRANSCRIBED);
      // The dictation's upload is answered after two seconds.
      await cloud.script("POST /api/v1/dictate", [{ body: answer, delayMs: 2_000 }]);
      const spoken = await speech(SPOKEN);
      app = await launch({ home, args: ["--autostart"] });
      const settings = await app.window("settings");
      await signInToCloud(settings, cloud, "tok-busy-quit");
      await mkdir(join(dataDir, "audio"), { recursive: true });
      await writeFile(join(dataDir, "audio", "1600000000000.opus"), "an older recording");
      await settings.call("save_history", { rawText: "an older dictation", audioPath: "1600000000000.opus" });

      const watched = await watchDictation(settings);
      field = await startTextField("Notes");
      microphone = await holdMicrophone();
      await dictate(watched, () => microphone.play(spoken));
      await waitFor(() => app.output().includes("[asr] cloud dictate"), { timeout: 30_000, what: "the dictation's upload" });
      // Meanwhile another program writes to the database, and changes the
      // History tab made wait for it on the command thread, one after the other.
      writer = await sqliteShellInTransaction(file, "BEGIN IMMEDIATE", "SELECT 'writing'");
      assert.equal(writer.answer, "writing");
      await queueChangesBehindAWriter(settings, 3);

      // The result: the overlay asks for its row to be saved (behind the
      // changes), then puts the text on the clipboard to paste it.
      const [result] = await waitFor(
        async () => {
          const results = await watched.results();
          return results.length > 0 ? results : null;
        },
        { timeout: 30_000, what: "the dictation's result" },
      );
      await waitFor(
        async () => {
          field.send("clip-get");
          return (await field.next("clip")) === `clip ${TRANSCRIBED}`;
        },
        { what: "the text on the clipboard" },
      );
      assert.match(result.audio_file, /^\d+\.opus$/);
      process.kill(app.pid, "SIGTERM");
      // The quit takes the calls that waited; the other program lets go within the quit's bound.
      await waitFor(() => app.output().includes("[quit] storing what waited for the command thread"), { what: "the quit's stores" });
      await writer.end();
      writer = undefined;
      assert.deepEqual(await withTimeout(app.exited, 15_000, "the program's end"), { code: 0, signal: null });

      assert.match(app.output(), /\[quit\] storing what waited for the command thread \(busy with set_setting\): (set_setting, )*save_history\n/);
      assert.doesNotMatch(app.output(), /\[quit\] not stored/);
      assert.deepEqual(await rowsInTheFileAlone(file, { columns: ["raw_text", "audio_path"] }), [
        ["an older dictation", "1600000000000.opus"],
        [TRANSCRIBED.toLowerCase(), result.audio_file],
      ]);
      assert.ok((await readdir(join(dataDir, "audio"))).includes(result.audio_file), "the recording stays with its row");

      // A new start finds it all, and has nothing to add. Its dictation's upload is answered long
      // after the next SIGTERM, which comes 0.3 s into it: the quit stores the dictation itself,
      // without a text, naming its recording.
      await cloud.script("POST /api/v1/dictate", [{ body: answer, delayMs: 60_000 }]);
      await app.stop();
      app = await launch({ home, args: ["--autostart"] });
      let page = await app.window("settings");
      assert.doesNotMatch(app.output(), /\[history\] (Added|Removed)/);
      const rewatched = await watchDictation(page);
      await dictate(rewatched, () => microphone.play(spoken));
      await waitFor(() => app.output().includes("[asr] cloud dictate"), { timeout: 30_000, what: "the upload" });
      await sleep(300);
      process.kill(app.pid, "SIGTERM");
      assert.deepEqual(await withTimeout(app.exited, 15_000, "the program's end"), { code: 0, signal: null });
      const stored = /\[quit\] a dictation had no result within 2000 ms of the quit: storing its recording \((\d+\.opus)\), without a text, for the History tab's retry\n/.exec(app.output());
      assert.ok(stored, app.output());
      const recording = stored[1];
      assert.deepEqual((await rowsInTheFileAlone(file, { columns: ["raw_text", "audio_path"] })).at(-1), ["", recording]);

      // The start after it keeps the recording with its entry, which the History tab offers for a
      // retry; the retry transcribes it.
      await app.stop();
      app = await launch({ home, args: ["--autostart"] });
      page = await app.window("settings");
      assert.doesNotMatch(app.output(), /\[history\] (Added|Removed)/);
      assert.ok((await readdir(join(dataDir, "audio"))).includes(recording), "the recording of the cut-off dictation");
      const [entry] = (await page.call("get_history", { limit: 1 })).value;
      assert.deepEqual([entry.raw_text, entry.polished_text, entry.audio_path], ["", null, recording]);
      await store(page, { onboarding_complete: "true", autostart_initialized: "true" });
      await page.focus();
      await app.browser.setWindowRect(0, 0, 720, 760);
      await reload(page);
      await click(page, "History");
      const item = `li[data-entry="${entry.id}"]`;
      await waitForText(page, "Not transcribed yet: choose Retry in the menu", { selector: item });
      await click(page, "More", item);
      await click(page, "Retry", item);
      await waitForText(page, TRANSCRIBED, { selector: item, what: "the retried text" });
    } finally {
      await writer?.end();
      await microphone?.release();
      await field?.stop();
      // The token lives in the session's keyring, which other tests share.
      await app?.pages.get("settings")?.call("set_setting", { key: "auth_token", value: "" }).catch(() => {});
      await app?.stop();
      await cloud?.stop();
      await watcher?.stop();
      await rm(home, { recursive: true, force: true });
    }
  });
});

describe("a quit beside another program that reads the database", () => {
  it("is quick, leaves tarnwick.db whole, keeps the write-ahead log with the rest, and says so", async () => {
    const home = await mkdtemp(join(tmpdir(), "tarnwick-ui-"));
    const dataDir = join(home, ".tarnwick");
    const file = join(dataDir, "tarnwick.db");
    let app, reader;
    try {
      await writeDatabase(dataDir);
      app = await launch({ home, args: ["--autostart"] });
      const settings = await app.window("settings");
      // A dozen long rows move the history onto new pages; the reader holds
      // that state; one more row changes the last page.
      const texts = ["kept from before"];
      for (let i = 0; i < 12; ++i) texts.push(`${i} ${"abcdefghijkl"[i].repeat(600)}`);
      texts.push("the last one");
      for (const rawText of texts.slice(1, -1)) assert.equal((await settings.call("save_history", { rawText })).ok, true);
      reader = await sqliteShellInTransaction(file, "BEGIN", "SELECT count(*) FROM history");
      assert.equal(reader.answer, "13");
      assert.equal((await settings.call("save_history", { rawText: texts.at(-1) })).ok, true);

      const started = performance.now();
      process.kill(app.pid, "SIGTERM");
      assert.deepEqual(await withTimeout(app.exited, 15_000, "the program's end"), { code: 0, signal: null });
      const seconds = (performance.now() - started) / 1000;
      assert.ok(seconds < 4, `the quit took ${seconds.toFixed(1)} s (SQLite's busy time-out is 5 s)`);
      assert.ok(
        app.output().includes(
          `[db] another program has the database open (${file}): the quit left the file as it was, ` +
            `and its write-ahead log ${file}-wal, which holds the latest history, is kept`,
        ),
        app.output(),
      );
      // The file alone as it was, whole; with its log, nothing is lost.
      assert.deepEqual(await rowsInTheFileAlone(file), ["kept from before"]);
      assert.deepEqual(await rowsInTheFileAlone(file, { withLog: true }), texts);
    } finally {
      await reader?.end();
      await app?.stop();
      await rm(home, { recursive: true, force: true });
    }
  });
});
