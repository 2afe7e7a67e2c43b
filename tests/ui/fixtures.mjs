// The C++ test fixtures the WebDriver tests use, through the helper program
// tarnwick_ui_fixtures (TARNWICK_UI_FIXTURES): the fake cloud service, small
// Whisper models with random weights, the program's database and another program holding the
// program's name on the session bus; and the sqlite3 shell in a transaction on the database (with
// the program's commands queued behind it), a slow file server for downloads and a stand-in
// browser for the sign-in.
//
//   const cloud = await startFakeCloud();
//   await cloud.script("GET /auth/token", [{ status: 200, body: { status: "ok", token: "t" } }]);
//   await cloud.setDefault("GET /api/v1/config", { body: { prompt_general: "…" } });
//   (await cloud.requests()).filter((r) => r.method === "OPTIONS");
//   await cloud.stop();
import { spawn, execFile } from "node:child_process";
import { createHash } from "node:crypto";
import { chmod, mkdir, mkdtemp, readFile, rm, writeFile } from "node:fs/promises";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { promisify } from "node:util";
import { sleep, withTimeout } from "./harness.mjs";

export const FIXTURES = process.env.TARNWICK_UI_FIXTURES;

function requireFixtures() {
  if (!FIXTURES) throw new Error("TARNWICK_UI_FIXTURES is not set");
  return FIXTURES;
}

/**
 * A reply as the fake cloud takes it: a JSON value as `body` is sent as its
 * text; a `length` longer than that text makes the body that long, the text
 * followed by "x", made as it goes out.
 */
function replyOf({ status = 200, body = {}, contentType, delayMs, drop, length } = {}) {
  return {
    status,
    body: typeof body === "string" ? body : JSON.stringify(body),
    ...(contentType && { content_type: contentType }),
    ...(delayMs && { delay_ms: delayMs }),
    ...(drop && { drop }),
    ...(length && { length }),
  };
}

export async function startFakeCloud() {
  const child = spawn(requireFixtures(), ["fake-cloud"], { stdio: ["pipe", "pipe", "inherit"] });
  const lines = createInterface({ input: child.stdout })[Symbol.asyncIterator]();
  const next = async (what) => {
    const { value, done } = await withTimeout(lines.next(), 10_000, what);
    if (done) throw new Error(`the fake cloud ended before ${what}`);
    return JSON.parse(value);
  };
  // One command at a time: each is answered with one line.
  let queue = Promise.resolve();
  const send = (command) => {
    const answer = queue.then(() => {
      child.stdin.write(`${JSON.stringify(command)}\n`);
      return next(command.op);
    });
    queue = answer.catch(() => {});
    return answer;
  };
  const { base_url: baseUrl } = await next("the fake cloud's address");
  return {
    baseUrl,
    script: (endpoint, replies) => send({ op: "script", endpoint, replies: replies.map(replyOf) }),
    setDefault: (endpoint, reply) => send({ op: "default", endpoint, reply: replyOf(reply) }),
    /** Every request so far: {method, target (path and query), headers (lower-case names), body}. */
    requests: async () => (await send({ op: "requests" })).requests,
    /** How many bytes of each made body (a reply with a `length`) went out before its reply ended. */
    madeBodiesSent: async () => (await send({ op: "made-bodies" })).sent,
    async stop() {
      child.stdin.end();
      await withTimeout(new Promise((resolve) => child.on("exit", resolve)), 5_000, "the fake cloud's end").catch(() =>
        child.kill("SIGKILL"),
      );
    },
  };
}

/** Writes a small Whisper model with random weights (whisper.cpp loads it; what it hears is noise). */
export async function writeWhisperModel(path) {
  await promisify(execFile)(requireFixtures(), ["whisper-model", path]);
}

/**
 * Writes the program's database, with one history row ("kept from before"),
 * into the data directory `dir` (made if missing), closed as the program
 * leaves it: the file alone, without its write-ahead log.
 */
export async function writeDatabase(dir) {
  await promisify(execFile)(requireFixtures(), ["database", dir]);
}

/**
 * Another program with the database open: the sqlite3 shell on `file`, in a transaction begun with
 * `begin` ("BEGIN" reads, "BEGIN IMMEDIATE" holds the write lock) and `query`, its first answer, and
 * `end()`, which commits and ends it.
 */
export async function sqliteShellInTransaction(file, begin, query) {
  const shell = spawn("sqlite3", ["-batch", file], { stdio: ["pipe", "pipe", "inherit"] });
  const lines = createInterface({ input: shell.stdout })[Symbol.asyncIterator]();
  shell.stdin.write(`${begin};\n${query};\n`);
  const { value } = await withTimeout(lines.next(), 10_000, "the sqlite3 shell's answer");
  return {
    answer: value,
    async end() {
      shell.stdin.end("COMMIT;\n");
      await withTimeout(new Promise((resolve) => shell.on("exit", resolve)), 5_000, "the sqlite3 shell's end").catch(() =>
        shell.kill("SIGKILL"),
      );
    },
  };
}

/**
 * Keeps the program's command thread busy while another program holds the database's write lock
 * (sqliteShellInTransaction with "BEGIN IMMEDIATE"): `count` changes of a setting sent from `page`
 * without waiting for their answers, each of which waits out SQLite's busy time-out (5 s) in its
 * turn. Calls sent after them wait behind them.
 */
export async function queueChangesBehindAWriter(page, count) {
  await page.run((count) => {
    for (let i = 0; i < count; ++i) {
      void window.__tarnwickBridge.invoke("set_setting", { key: "history_retention", value: "forever" }).catch(() => {});
    }
  }, count);
}

/** The name on the session bus that a copy started with "--automation" and this HOME holds. */
export function busNameOf(home) {
  return `com.tarnwick.desktop.test_${createHash("sha256").update(home).digest("hex").slice(0, 16)}`;
}

/**
 * Another program that holds `name` on the session bus (on this process's
 * bus): one that publishes no application (every call to it is answered
 * UnknownMethod), or with `error` ({name, message}) one that answers the
 * application's Activate with that D-Bus error. Resolves once it holds the
 * name; `stop()` lets the name go.
 */
export async function holdBusName(name, error) {
  const dir = await mkdtemp(join(tmpdir(), "tarnwick-holder-"));
  const args = [name];
  if (error) {
    await writeFile(join(dir, "message"), error.message);
    args.push(error.name, join(dir, "message"));
  }
  const child = spawn(requireFixtures(), ["bus-name-holder", ...args], { stdio: ["pipe", "pipe", "inherit"] });
  const exited = new Promise((resolve) => child.on("exit", resolve));
  const stop = async () => {
    child.stdin.end();
    await withTimeout(exited, 5_000, "the holder's end").catch(() => child.kill("SIGKILL"));
    await rm(dir, { recursive: true, force: true });
  };
  const lines = createInterface({ input: child.stdout })[Symbol.asyncIterator]();
  const { value } = await withTimeout(lines.next(), 10_000, `the holder of ${name}`).catch((failure) => ({ failure }));
  if (value !== "held") {
    await stop();
    throw new Error(`the holder of ${name} does not hold it`);
  }
  return { stop };
}

/** A loopback server handing out one file slowly, in pieces, with its length announced. */
export async function slowFileServer(body, pieces = 20, pauseMs = 120) {
  const server = createServer(async (_, response) => {
    response.writeHead(200, { "Content-Type": "application/octet-stream", "Content-Length": body.length });
    const size = Math.ceil(body.length / pieces);
    for (let at = 0; at < body.length; at += size) {
      response.write(body.subarray(at, at + size));
      await sleep(pauseMs);
    }
    response.end();
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return { url: `http://127.0.0.1:${server.address().port}/model.bin`, close: () => new Promise((r) => server.close(r)) };
}

/**
 * Makes a "browser" the default for http, https, mailto and tel in `home`: it
 * writes down every address it is handed (`openedByTestBrowser`) and visits
 * those on this machine, as a user's browser visits the sign-in page; it
 * visits nothing outside. Answers the environment that makes the program's
 * opener find it.
 */
export async function installTestBrowser(home) {
  const browserHome = join(home, "browser");
  await mkdir(join(browserHome, "applications"), { recursive: true });
  const visit = join(browserHome, "visit.mjs");
  await writeFile(
    visit,
    `#!/usr/bin/env node\nimport { appendFileSync } from "node:fs";\nconst url = process.argv[2];\n` +
      `appendFileSync(${JSON.stringify(join(browserHome, "opened"))}, url + "\\n");\n` +
      `if (/^http:\\/\\/127\\.0\\.0\\.1[:/]/.test(url)) await fetch(url);\n`,
  );
  await chmod(visit, 0o755);
  const schemes = ["http", "https", "mailto", "tel"].map((scheme) => `x-scheme-handler/${scheme}`);
  await writeFile(
    join(browserHome, "applications", "tarnwick-test-browser.desktop"),
    `[Desktop Entry]\nType=Application\nName=Test browser\nExec=${visit} %u\nMimeType=${schemes.join(";")};\n`,
  );
  await mkdir(join(home, ".config"), { recursive: true });
  await writeFile(
    join(home, ".config", "mimeapps.list"),
    `[Default Applications]\n${schemes.map((type) => `${type}=tarnwick-test-browser.desktop`).join("\n")}\n`,
  );
  return { XDG_CONFIG_HOME: join(home, ".config"), XDG_DATA_DIRS: `${browserHome}:/usr/share` };
}

/** The addresses the test browser of `home` was handed so far, in order. */
export async function openedByTestBrowser(home) {
  const text = await readFile(join(home, "browser", "opened"), "utf8").catch(() => "");
  return text.split("\n").filter(Boolean);
}
