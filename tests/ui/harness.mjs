// Starts the real program under WebDriver and drives its own webviews.
//
//   const app = await launch();                  // temporary HOME, "--automation"
//   const page = await app.window("settings");   // or "recorder"
//   await page.call("get_settings");             // the page's own bridge `invoke`
//   await page.run((a, b) => a + b, 1, 2);       // any script in the page
//   await app.reattach();                        // after the program restarted itself
//   await app.stop();                            // session, driver, program (by pid), HOME
//
//   const plain = await startProbed(PROGRAM, "get_settings");  // no WebDriver: started
//   await plain.stop();                          // once its pages answered a first call
//   const other = startProgram(PROGRAM, ["--automation"], { HOME: app.home });
//   await other.exited;                          // a start without WebDriver, to its end
//
// The program is started by us (we know its pid and its output) with the
// inspector port of WEBKIT_INSPECTOR_SERVER, and WebKitWebDriver attaches to
// it. A copy started with "--automation" is the one copy of its home on the
// session bus, so starts with homes of their own run side by side, and a
// second start on the same home hands over to the first. Every wait has a client-side time-out: a session request to a program
// that never allowed automation would otherwise hang for ever.
import { spawn } from "node:child_process";
import { mkdtemp, rm } from "node:fs/promises";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { remote } from "webdriverio";

export const PROGRAM = process.env.TARNWICK_PROGRAM;
export const ORIGIN = "tarnwick-app://localhost";

/** Rejects with `what` when `promise` takes longer than `ms`. */
export function withTimeout(promise, ms, what) {
  let timer;
  const timeout = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`timed out after ${ms} ms: ${what}`)), ms);
  });
  return Promise.race([promise, timeout]).finally(() => clearTimeout(timer));
}

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export async function freePort() {
  const server = createServer();
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

/** Polls `check` until it returns a truthy value. */
export async function waitFor(check, { timeout = 10_000, interval = 50, what = "a condition" } = {}) {
  const end = Date.now() + timeout;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out after ${timeout} ms waiting for ${what}`);
    await sleep(interval);
  }
}

function spawnLogged(command, args, options) {
  const child = spawn(command, args, { ...options, stdio: ["ignore", "pipe", "pipe"] });
  let output = "";
  child.stdout.on("data", (chunk) => (output += chunk));
  child.stderr.on("data", (chunk) => (output += chunk));
  const exited = new Promise((resolve) => child.on("exit", (code, signal) => resolve({ code, signal })));
  return { child, output: () => output, exited };
}

/**
 * Starts `program` with `args`, this process's environment and `env`, without
 * WebDriver: its pid, its output so far and its end ({code, signal}).
 */
export function startProgram(program, args, env = {}) {
  const started = spawnLogged(program, args, { env: { ...process.env, ...env } });
  return { pid: started.child.pid, output: started.output, exited: started.exited, kill: () => started.child.kill("SIGKILL") };
}

/** One page of the running program, as WebDriver sees it. */
class Page {
  constructor(app, label, handle) {
    this.app = app;
    this.label = label;
    this.handle = handle;
  }

  async focus() {
    await this.app.browser.switchToWindow(this.handle);
  }

  /** Runs `fn(...args)` in the page (it may return a promise) and answers its value. */
  async run(fn, ...args) {
    await this.focus();
    const settled = await withTimeout(
      this.app.browser.executeAsync(
        (source, args, done) => {
          Promise.resolve()
            .then(() => (0, eval)(`(${source})`)(...args))
            .then(
              (value) => done({ ok: true, value: value === undefined ? null : value }),
              (error) => done({ ok: false, value: error instanceof Error ? `Error: ${error.message}` : error }),
            );
        },
        fn.toString(),
        args,
      ),
      this.app.timeout,
      `script in ${this.label}`,
    );
    return settled;
  }

  /** The page's own `invoke`: {ok, value} with the resolution or the rejection value. */
  async call(command, args = {}) {
    return this.run((command, args) => window.__tarnwickBridge.invoke(command, args), command, args);
  }

  async url() {
    await this.focus();
    return this.app.browser.getUrl();
  }
}

/**
 * Starts the program with a temporary HOME (or `home`) and a WebDriver
 * session into it. `args` are added after "--automation". With `through`, the
 * program is started by that command line (["nohup"]), which must end by
 * running the program in its own place, with the same pid.
 */
export async function launch({ program: executable = PROGRAM, args = [], home, env = {}, timeout = 20_000, through = [] } = {}) {
  if (!executable) throw new Error("TARNWICK_PROGRAM is not set");
  const ownHome = !home;
  home ??= await mkdtemp(join(tmpdir(), "tarnwick-ui-"));
  const inspectorPort = await freePort();
  const [command, ...commandArgs] = [...through, executable, "--automation", ...args];
  const program = spawnLogged(command, commandArgs, {
    env: {
      ...process.env,
      HOME: home,
      WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${inspectorPort}`,
      ...env,
    },
  });
  const app = {
    home,
    pid: program.child.pid,
    output: program.output,
    exited: program.exited,
    timeout,
    browser: undefined,
    driver: undefined,
    pages: new Map(),
    async window(label) {
      if (!this.pages.has(label)) await findPages(this);
      const page = this.pages.get(label);
      if (!page) throw new Error(`no window labelled ${label}`);
      return page;
    },
    async stop() {
      await detach(this);
      if (program.child.exitCode === null && program.child.signalCode === null) program.child.kill("SIGKILL");
      await withTimeout(program.exited, 5_000, "end of the program").catch(() => {});
      if (ownHome) await rm(home, { recursive: true, force: true });
    },
    /**
     * A new session into the program once it has replaced itself (a restart
     * keeps the pid, the command line's "--automation" and the inspector port).
     */
    async reattach() {
      await detach(this);
      try {
        await attach(this, inspectorPort);
      } catch (error) {
        throw new Error(`${error.message}\n--- program output ---\n${program.output()}`);
      }
    },
  };
  try {
    await attach(app, inspectorPort);
    return app;
  } catch (error) {
    await app.stop();
    throw new Error(`${error.message}\n--- program output ---\n${program.output()}`);
  }
}

/**
 * Starts WebKitWebDriver on the program's inspector port and a session through it, and finds both pages.
 * On a loaded machine a driver can fail to start or drop its first session (a port taken between
 * freePort() and the driver's bind, a socket closed under the first request): that driver is
 * ended and another tried on a fresh port, a few times, with each driver's own output kept for the error.
 */
async function attach(app, inspectorPort, attempts = 3) {
  // Wait until the program listens on its inspector port.
  await waitFor(() => canConnect(inspectorPort), { timeout: app.timeout, what: "the program's inspector port" });
  const failures = [];
  for (let attempt = 1; !app.browser; ++attempt) {
    try {
      await startSession(app, inspectorPort);
    } catch (error) {
      failures.push(`attempt ${attempt}: ${error.message}\n--- WebKitWebDriver output ---\n${app.driver?.output() ?? ""}`);
      await detach(app);
      if (attempt === attempts) throw new Error(`no WebDriver session in ${attempts} attempts\n${failures.join("\n")}`);
      await sleep(250 * attempt);
    }
  }
  app.pages = new Map();
  await findPages(app);
}

async function startSession(app, inspectorPort) {
  const driverPort = await freePort();
  app.driver = spawnLogged("WebKitWebDriver", [`--port=${driverPort}`, `--target=127.0.0.1:${inspectorPort}`], {});
  const driverEnded = app.driver.exited.then(({ code, signal }) => {
    throw new Error(`WebKitWebDriver ended (${signal ?? `status ${code}`})`);
  });
  await Promise.race([
    waitFor(() => canConnect(driverPort), { timeout: app.timeout, what: "WebKitWebDriver" }),
    driverEnded,
  ]);
  app.browser = await withTimeout(
    remote({
      hostname: "127.0.0.1",
      port: driverPort,
      logLevel: "error",
      connectionRetryCount: 0,
      capabilities: { "webkitgtk:browserOptions": {} },
    }),
    app.timeout,
    "a WebDriver session",
  );
}

async function detach(app) {
  if (app.browser) await withTimeout(app.browser.deleteSession(), 5_000, "end of session").catch(() => {});
  app.browser = undefined;
  app.driver?.child.kill("SIGKILL");
  app.driver = undefined;
}

/**
 * Starts `program` without WebDriver, with "--startup-probe=COMMAND" (then
 * `args`), a temporary HOME and `env`, and waits for its line saying both
 * pages have loaded and the first page's call of COMMAND was answered.
 * Resolves with the seconds from spawn to that line, the pid, the output and
 * `stop()` (a kill by pid; the WebKit processes end with their parent).
 */
export async function startProbed(program, command, { args = [], env = {}, timeout = 60_000 } = {}) {
  const home = await mkdtemp(join(tmpdir(), "tarnwick-probed-"));
  const started = performance.now();
  const child = spawnLogged(program, [`--startup-probe=${command}`, ...args], {
    env: { ...process.env, HOME: home, ...env },
  });
  const stop = async () => {
    if (child.child.exitCode === null && child.child.signalCode === null) child.child.kill("SIGKILL");
    await child.exited;
    await rm(home, { recursive: true, force: true });
  };
  // Settled by the program's own output, as it comes.
  const ready = new Promise((resolve, reject) => {
    const check = () => {
      if (child.output().includes("startup-probe: ready")) resolve((performance.now() - started) / 1000);
      if (child.output().includes("startup-probe: failed")) reject(new Error(child.output()));
    };
    child.child.stdout.on("data", check);
    child.exited.then(() => reject(new Error(`${program} ended before it answered:\n${child.output()}`)));
  });
  try {
    const seconds = await withTimeout(ready, timeout, `${program} to answer its first call`);
    return { pid: child.child.pid, seconds, output: child.output, stop };
  } catch (error) {
    await stop();
    throw error;
  }
}

export async function canConnect(port) {
  const { connect } = await import("node:net");
  return new Promise((resolve) => {
    const socket = connect(port, "127.0.0.1");
    socket.on("connect", () => (socket.destroy(), resolve(true)));
    socket.on("error", () => resolve(false));
  });
}

const LABELS = { "/index.html": "settings", "/recorder.html": "recorder" };

// Maps window labels to WebDriver handles (by their pages), once both pages
// have loaded and their bridge is there.
async function findPages(app) {
  await waitFor(
    async () => {
      for (const handle of await app.browser.getWindowHandles()) {
        await app.browser.switchToWindow(handle);
        const path = await app.browser.execute(() =>
          document.readyState === "complete" && window.__tarnwickBridge ? location.pathname : null,
        );
        const label = LABELS[path];
        if (label) app.pages.set(label, new Page(app, label, handle));
      }
      return app.pages.has("settings") && app.pages.has("recorder");
    },
    { timeout: app.timeout, what: "both pages to load" },
  );
}
