// The desktop around the real program, as its tests need it: keys typed
// through XTEST, the tray seen from a panel over D-Bus, a window's texts as a
// screen reader reads them, another program with a focused text field, a
// home whose default browser is the test's own, and an installed copy of the
// program.
import assert from "node:assert/strict";
import { execFile, spawn } from "node:child_process";
import { copyFile, link, mkdir, mkdtemp, readFile, rm, symlink, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { promisify } from "node:util";
import { installTestBrowser, openedByTestBrowser } from "./fixtures.mjs";
import { sleep, waitFor, withTimeout } from "./harness.mjs";

const run = promisify(execFile);

/** Types key combinations ("ctrl+shift+space") through XTEST, as a keyboard would. */
export async function keys(...combinations) {
  await run("xdotool", ["key", "--delay", "30", ...combinations]);
}

/**
 * Types key combinations through XTEST with the keyboard's group locked on
 * first ("Control_L+ISO_Level3_Shift+<AD01>": keysym names, or XKB key names
 * in angle brackets), as a user types after switching to the layout of that
 * group; the group stays on. (`keys` puts the first group back.)
 */
export async function keysInGroup(group, ...combinations) {
  assert.ok(process.env.TARNWICK_X11_KEYS, "TARNWICK_X11_KEYS names the typing program");
  await run(process.env.TARNWICK_X11_KEYS, [String(group), ...combinations]);
}

/**
 * Holds the keys of `held` ("Control_L+Shift_L") through XTEST as a key
 * macro does, types `typed` ("l") with them, and lets go of them as soon as
 * another client has let go of one of them; resolves once it has.
 */
export async function holdKeysUntilLetGo(held, typed) {
  assert.ok(process.env.TARNWICK_X11_KEYS, "TARNWICK_X11_KEYS names the typing program");
  await run(process.env.TARNWICK_X11_KEYS, ["hold-until-let-go", held, typed]);
}

/**
 * The key codes the X server holds down now (XQueryKeymap: the core
 * keyboard's, whichever device pressed them), in order.
 */
export async function keysDown() {
  assert.ok(process.env.TARNWICK_X11_KEYS, "TARNWICK_X11_KEYS names the typing program");
  const { stdout } = await run(process.env.TARNWICK_X11_KEYS, ["down"]);
  return stdout.split(/\s+/).filter(Boolean).map(Number);
}

/**
 * Another program holding a key grab (`modifiers`: the X modifier mask, 5 for
 * Shift and Control; `key`: a keysym name), as long as it is not let go.
 */
export async function holdKeyGrab(modifiers, key) {
  assert.ok(process.env.TARNWICK_X11_KEYS, "TARNWICK_X11_KEYS names the typing program");
  const holder = spawn(process.env.TARNWICK_X11_KEYS, ["grab", String(modifiers), key], { stdio: ["pipe", "pipe", "inherit"] });
  let output = "";
  holder.stdout.on("data", (chunk) => (output += chunk));
  await waitFor(() => output.includes("held") || holder.exitCode !== null, { what: `the grab of ${key}` });
  assert.ok(output.includes("held"), `another program holds ${key}`);
  return {
    async release() {
      holder.stdin.end();
      await new Promise((resolve) => (holder.exitCode === null ? holder.on("exit", resolve) : resolve()));
    },
  };
}

/** Types `text` through XTEST into the window with the keyboard focus. */
export async function typeText(text) {
  await run("xdotool", ["type", "--delay", "20", text]);
}

/** The X id of the process's top-level window with this exact name (one the window manager manages). */
export async function windowNamed(pid, name) {
  const { stdout } = await run("xdotool", ["search", "--all", "--pid", String(pid), "--name", `^${name}$`]);
  for (const id of stdout.split("\n").filter(Boolean)) {
    if (!(await run("xprop", ["-id", id, "WM_STATE"])).stdout.includes("not found")) return id;
  }
  assert.fail(`no managed window named ${name}`);
}

/** The X id of the window in front, once it is one with this name (a dialog the program opens, say). */
export async function windowInFront(name) {
  return waitFor(
    async () => {
      const { stdout } = await run("xdotool", ["getactivewindow"]).catch(() => ({ stdout: "" }));
      const id = stdout.trim();
      if (!id) return undefined;
      const { stdout: shown } = await run("xdotool", ["getwindowname", id]).catch(() => ({ stdout: "" }));
      return shown.trim() === name && id;
    },
    { what: `the window "${name}" in front` },
  );
}

/** Holds a key combination down for `ms` (the keyboard repeats it meanwhile), then lets it go. */
export async function holdKeys(combination, ms) {
  await run("xdotool", ["keydown", combination]);
  await sleep(ms);
  await run("xdotool", ["keyup", combination]);
}

/** The window by which the running window manager names itself (EWMH), or null. */
async function managerWindow() {
  const check = async (on) =>
    (await run("xprop", [...on, "_NET_SUPPORTING_WM_CHECK"]).catch(() => ({ stdout: "" }))).stdout.match(/window id # (0x[0-9a-f]+)/)?.[1];
  const window = await check(["-root"]);
  // A window left behind by a manager that ended names nothing any more.
  return window && (await check(["-id", window])) === window ? window : null;
}

/** Waits until a window manager other than the one that named itself by `window` runs. */
const managerTakenOverFrom = (window, what) =>
  waitFor(async () => {
    const now = await managerWindow();
    return now && now !== window;
  }, { what });

/**
 * The test display's window manager replaced by another one, started with
 * `command` (one that takes over with "--replace"), until `restore()`
 * brings the session's openbox back. Started apart from the test, with no
 * pipe of ours: openbox stays on the display after the suite.
 */
export async function replaceWindowManager(command) {
  const before = await managerWindow();
  const other = spawn(command[0], command.slice(1), { stdio: "ignore", detached: true });
  const ended = new Promise((resolve) => other.on("exit", resolve));
  await managerTakenOverFrom(before, `${command[0]} managing the display`);
  return {
    async restore() {
      const replaced = await managerWindow();
      spawn("openbox", ["--replace", "--sm-disable"], { stdio: "ignore", detached: true }).unref();
      await managerTakenOverFrom(replaced, "openbox managing the display again");
      await withTimeout(ended, 5_000, `the end of ${command[0]}`).catch(() => other.kill("SIGKILL"));
      // The other manager's panels (IceWM's task bar) are gone once openbox
      // gives windows the whole screen again.
      const { stdout: screen } = await run("xdotool", ["getdisplaygeometry"]);
      const whole = `0, 0, ${screen.trim().split(" ").join(", ")}`;
      await waitFor(async () => (await run("xprop", ["-root", "_NET_WORKAREA"])).stdout.includes(`= ${whole}`), {
        what: "the whole screen for windows again",
      });
    },
  };
}

/**
 * Notes, every 50 ms until `stop()`, the top-level window with the keyboard
 * focus; `stop()` answers the ones seen.
 */
export function watchFocus() {
  const seen = new Set();
  let watching = true;
  const polled = (async () => {
    while (watching) {
      const { stdout } = await run("xdotool", ["getwindowfocus"]).catch(() => ({ stdout: "" }));
      if (stdout.trim()) seen.add(stdout.trim());
      await sleep(50);
    }
  })();
  return {
    async stop() {
      watching = false;
      await polled;
      return [...seen];
    },
  };
}

/** Sets the test display's keyboard layout ("us", "de"): what keys type from now on. */
export async function setKeyboardLayout(layout) {
  await run("setxkbmap", ["-layout", layout]);
}

async function busNameOwned(name) {
  const { stdout } = await run("gdbus", [
    "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus",
    "--method", "org.freedesktop.DBus.NameHasOwner", name,
  ]);
  return stdout.includes("true");
}

/** A panel's StatusNotifier watcher (no panel drawn): tray icons register with it. */
export async function startTrayWatcher() {
  const watcher = spawn("status-notifier-watcher", [], { stdio: "ignore" });
  await waitFor(() => busNameOwned("org.kde.StatusNotifierWatcher"), { what: "the StatusNotifier watcher" });
  return {
    async stop() {
      watcher.kill("SIGTERM");
      await new Promise((resolve) => (watcher.exitCode === null ? watcher.on("exit", resolve) : resolve()));
      await waitFor(async () => !(await busNameOwned("org.kde.StatusNotifierWatcher")), { what: "the watcher gone" });
    },
  };
}

/** The tray items registered with the watcher, as it names them. */
export async function trayItems() {
  const { stdout } = await run("gdbus", [
    "call", "--session", "--dest", "org.kde.StatusNotifierWatcher", "--object-path", "/StatusNotifierWatcher",
    "--method", "org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems",
  ]);
  return [...stdout.matchAll(/'([^']*)'/g)].map((match) => match[1]);
}

/** The tray as the panel sees it: the entries of the registered item's menu, or null. */
export async function trayMenu() {
  const panel = process.env.TARNWICK_TRAY_PANEL;
  assert.ok(panel, "TARNWICK_TRAY_PANEL names the panel program");
  try {
    const { stdout } = await run(panel, ["menu"]);
    return JSON.parse(stdout).items;
  } catch {
    return null;
  }
}

/** Clicks the menu entry with this label, as the panel would. */
export async function clickTrayEntry(label) {
  const entry = (await trayMenu())?.find((item) => item.label === label);
  assert.ok(entry, `a tray entry "${label}"`);
  await run(process.env.TARNWICK_TRAY_PANEL, ["click", String(entry.id)]);
}

const REGISTRY_ROOT = ["org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root"];

/** Calls a method of an accessible object ([bus name, path]) on the accessibility bus at `address`. */
async function callAccessible(address, [bus, path], method, ...args) {
  return (await run("gdbus", ["call", "--address", address, "--dest", bus, "--object-path", path, "--method", method, ...args])).stdout.trim();
}

// A string as gdbus prints it, without its escapes: a backslash, a quote and
// the characters it writes as \n or \uXXXX.
const ESCAPED = { a: "\x07", b: "\b", f: "\f", n: "\n", r: "\r", t: "\t", v: "\v" };
function unquoted(text) {
  return text.replace(/\\(u[0-9a-fA-F]{4}|U[0-9a-fA-F]{8}|.)/gs, (_, escape) =>
    /^[uU]./.test(escape) ? String.fromCodePoint(parseInt(escape.slice(1), 16)) : (ESCAPED[escape] ?? escape),
  );
}

/**
 * The texts of the labels that the application named `name` (its program's
 * name) shows, read over the accessibility bus at `address` as a screen
 * reader reads them, in the order of its accessibility tree.
 */
async function accessibleLabels(address, name) {
  const call = (node, method, ...args) => callAccessible(address, node, method, ...args);
  const children = async (node) =>
    [...(await call(node, "org.a11y.atspi.Accessible.GetChildren")).matchAll(/\('([^']*)', (?:objectpath )?'([^']*)'\)/g)].map(
      ([, bus, path]) => [bus, path],
    );
  const nameOf = async (node) => {
    const quoted = (await call(node, "org.freedesktop.DBus.Properties.Get", "org.a11y.atspi.Accessible", "Name")).match(
      /^\(<(['"])(.*)\1>,\)$/s,
    )?.[2];
    return quoted === undefined ? undefined : unquoted(quoted);
  };
  const roleOf = async (node) => (await call(node, "org.a11y.atspi.Accessible.GetRoleName")).match(/^\('(.*)',\)$/s)?.[1];

  const labels = [];
  const walk = async (node) => {
    if ((await roleOf(node)) === "label") labels.push(await nameOf(node));
    for (const child of await children(node)) await walk(child);
  };
  for (const application of await children(REGISTRY_ROOT)) {
    if ((await nameOf(application)) === name) await walk(application);
  }
  return labels;
}

// Runs in the private session: starts its accessibility bus and waits until
// the registry answers, writes its own pid (the program's, after the exec),
// that bus's address and the session bus's to the file $0, then becomes the
// command. With TARNWICK_TEST_SESSION_BUS the command runs on that session
// bus instead, its accessibility still on the private one.
const SCREEN_READER_SESSION = `
a11y=$(gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus --method org.a11y.Bus.GetAddress | sed "s/^('\\(.*\\)',)$/\\1/")
until gdbus call --address "$a11y" --dest ${REGISTRY_ROOT[0]} --object-path ${REGISTRY_ROOT[1]} \\
    --method org.a11y.atspi.Accessible.GetChildren >/dev/null 2>&1; do
  sleep 0.05
done
if [ -n "$TARNWICK_TEST_SESSION_BUS" ]; then
  export AT_SPI_BUS_ADDRESS="$a11y" DBUS_SESSION_BUS_ADDRESS="$TARNWICK_TEST_SESSION_BUS"
  unset TARNWICK_TEST_SESSION_BUS
fi
printf '%s\\n%s\\n%s\\n' "$$" "$a11y" "$DBUS_SESSION_BUS_ADDRESS" > "$0"
exec "$@"
`;

/**
 * Starts `command` (with `args` and `env`) on a session bus of its own whose
 * accessibility bus is up before it starts, so what it shows can be read as
 * a screen reader reads it: a program started while that bus starts up finds
 * no socket yet and stays without, and the test session's registry, which
 * every GTK program of the run joins, may answer too late. With
 * `sessionBus`, the program runs on that session bus (beside the programs
 * there), its accessibility still of its own. Answers the program's pid, its
 * output, its end ({code, signal}), `labels(name)` (the texts of the labels
 * of the application named `name`), its `sessionBus` and `kill()`.
 */
export async function startWithScreenReader(command, args, env, { sessionBus } = {}) {
  const dir = await mkdtemp(join(tmpdir(), "tarnwick-session-"));
  const started = join(dir, "started");
  const runtime = join(dir, "runtime");
  await mkdir(runtime, { mode: 0o700 });
  const child = spawn("dbus-run-session", ["--", "sh", "-c", SCREEN_READER_SESSION, started, command, ...args], {
    env: { ...env, XDG_RUNTIME_DIR: runtime, ...(sessionBus ? { TARNWICK_TEST_SESSION_BUS: sessionBus } : {}) },
    stdio: ["ignore", "pipe", "pipe"],
    detached: true,
  });
  let output = "";
  child.stdout.on("data", (chunk) => (output += chunk));
  child.stderr.on("data", (chunk) => (output += chunk));
  const exited = new Promise((resolve) => child.on("exit", (code, signal) => resolve({ code, signal })));
  const kill = () => {
    if (child.exitCode === null && child.signalCode === null) process.kill(-child.pid, "SIGKILL");
  };
  try {
    const [pid, address, bus] = await waitFor(
      async () => {
        const lines = (await readFile(started, "utf8").catch(() => "")).split("\n");
        return lines.length > 3 && lines;
      },
      { what: `the program's own session with its accessibility bus (output: ${output})` },
    );
    return {
      pid: Number(pid),
      output: () => output,
      exited: exited.finally(() => rm(dir, { recursive: true, force: true })),
      labels: (name) => accessibleLabels(address, name),
      sessionBus: bus,
      kill,
    };
  } catch (error) {
    kill();
    await rm(dir, { recursive: true, force: true });
    throw error;
  }
}

/**
 * One of the X11 test programs (tests/support/x11), which report lines on
 * their standard output and take commands on their standard input.
 */
function startReportingProgram(program, args, what) {
  const child = spawn(program, args, { stdio: ["pipe", "pipe", "inherit"] });
  const lines = [];
  let buffer = "";
  // Decoded across chunks: a character's bytes may come in two.
  child.stdout.setEncoding("utf8");
  child.stdout.on("data", (chunk) => {
    buffer += chunk;
    for (let end = buffer.indexOf("\n"); end >= 0; end = buffer.indexOf("\n")) {
      lines.push(buffer.slice(0, end));
      buffer = buffer.slice(end + 1);
    }
  });
  const exited = new Promise((resolve) => child.on("exit", resolve));
  return {
    lines,
    send: (command) => child.stdin.write(`${command}\n`),
    /** The first line from now on (or from `since`) that starts with `prefix`. */
    async next(prefix, { since = lines.length, timeout = 10_000 } = {}) {
      return waitFor(() => lines.slice(since).find((line) => line.startsWith(prefix)), { timeout, what: `"${prefix}…" from ${what}` });
    },
    /** Stops the program (SIGSTOP) and lets it go on: a busy application answers nothing meanwhile. */
    suspend: () => child.kill("SIGSTOP"),
    resume: () => child.kill("SIGCONT"),
    async stop() {
      child.stdin.end();
      child.kill("SIGTERM");
      child.kill("SIGCONT");
      await withTimeout(exited, 5_000, `the end of ${what}`).catch(() => child.kill("SIGKILL"));
    },
  };
}

/**
 * Another X client with a focused text field (tests/support/x11): `lines`
 * are what it reported (keys, "text <the field>", "clip <clipboard>").
 */
export async function startTextField(title = "Text field") {
  const program = process.env.TARNWICK_TEXT_FIELD;
  assert.ok(program, "TARNWICK_TEXT_FIELD names the text-field program");
  const field = startReportingProgram(program, [title], "the text field");
  /** The field's text as it last reported it. */
  field.text = () => field.lines.findLast((line) => line.startsWith("text "))?.slice(5) ?? "";
  field.window = (await field.next("ready ", { since: 0 })).slice(6);
  return field;
}

/**
 * Another client of the clipboard, without a window that takes the focus
 * (tests/support/x11): ["poll", MS], a clipboard manager that asks at each
 * change of owner and every MS, taking a long text in parts ("receiving in
 * parts" as one begins; "got <text>", or "got <length> bytes" beyond 4 KiB,
 * per answer); ["manager"], one that keeps a quitting owner's text ("saved
 * <text>", then "owner"); ["own", TEXT], a program that holds TEXT on the
 * clipboard.
 */
export async function startClipboardPeer(args) {
  const program = process.env.TARNWICK_CLIPBOARD_PEER;
  assert.ok(program, "TARNWICK_CLIPBOARD_PEER names the clipboard peer program");
  const peer = startReportingProgram(program, args, `the clipboard peer (${args[0]})`);
  await peer.next("ready", { since: 0 });
  return peer;
}

/**
 * xclip, the usual way to put a command's output on the clipboard, holding
 * `text` there: it serves one requestor at a time, a long text in parts, and
 * drops every request that comes meanwhile. Resolves once it waits for
 * requests (it may take the clipboard a moment later).
 */
export async function startXclip(text) {
  const dir = await mkdtemp(join(tmpdir(), "tarnwick-xclip-"));
  const file = join(dir, "text");
  await writeFile(file, text);
  const xclip = spawn("xclip", ["-quiet", "-selection", "clipboard", "-i", file], { stdio: ["ignore", "ignore", "pipe"] });
  let said = "";
  xclip.stderr.on("data", (chunk) => (said += chunk));
  const exited = new Promise((resolve) => xclip.on("exit", resolve));
  await waitFor(() => said.includes("Waiting for selection requests"), { what: "xclip waiting for requests" });
  return {
    async stop() {
      xclip.kill("SIGTERM");
      await withTimeout(exited, 5_000, "the end of xclip").catch(() => xclip.kill("SIGKILL"));
      await rm(dir, { recursive: true, force: true });
    },
  };
}

/**
 * A home directory whose desktop sends http, https, mailto and tel addresses
 * to the test browser (fixtures.mjs). `env` is what the program needs to see it.
 */
export async function homeWithTestBrowser() {
  const home = await mkdtemp(join(tmpdir(), "tarnwick-ui-"));
  return {
    home,
    env: await installTestBrowser(home),
    /** The addresses the browser was given so far, in order. */
    opened: () => openedByTestBrowser(home),
    remove: () => rm(home, { recursive: true, force: true }),
  };
}

/**
 * The program installed as scripts/install lays it out, under a temporary
 * prefix: the release (a hard link to the built program, or a copy), the
 * `current` link and the launcher.
 */
export async function installedCopy(program, version = "1.0.21") {
  const prefix = await mkdtemp(join(tmpdir(), "tarnwick-prefix-"));
  const release = join(prefix, "lib", "tarnwick", "versions", version);
  await mkdir(join(release, "bin"), { recursive: true });
  const installed = join(release, "bin", "tarnwick");
  await link(program, installed).catch(() => copyFile(program, installed));
  await symlink(join("versions", version), join(prefix, "lib", "tarnwick", "current"));
  await mkdir(join(prefix, "bin"));
  const launcher = join(prefix, "bin", "tarnwick");
  await symlink(join("..", "lib", "tarnwick", "current", "bin", "tarnwick"), launcher);
  return { prefix, program: installed, launcher, remove: () => rm(prefix, { recursive: true, force: true }) };
}
