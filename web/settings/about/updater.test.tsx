// The update state: the phases of a check, the download's progress, the
// up-to-date timer, silent and visible failures, one install at a time, and
// the provider with its "updater:check" listener.
import { act, render, renderHook, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { changeLanguage } from "@shared/i18n";
import { settle } from "@shared/testing/settle";
import { installFakeBackend, type FakeBackend } from "../testing/fakeBackend";
import { advance, walkOnboarding } from "../testing/onboardingWalk";
import { SettingsApp } from "../app/SettingsApp";
import { UpdaterProvider, useUpdaterContext } from "./UpdaterProvider";
import { UP_TO_DATE_MS, useUpdater } from "./useUpdater";

let backend: FakeBackend;

const update = (version = "1.0.22") => ({
  version,
  currentVersion: "1.0.21",
  date: "2026-05-01T12:00:00Z",
  body: "Faster dictation",
  rawJson: { version },
});

beforeEach(() => {
  backend = installFakeBackend({ onboarding_complete: "true", autostart_initialized: "true" });
  backend.bridge.handle("plugin:process|restart", () => new Promise(() => {}));
  changeLanguage("en");
});

const checks = () => backend.bridge.callsOf("plugin:updater|check").length;
const installs = () => backend.bridge.callsOf("plugin:updater|download_and_install").length;

/** A check answer the test gives when it likes. */
function holdCheck() {
  const held: { answer?: (value: unknown) => void; fail?: (error: unknown) => void } = {};
  backend.bridge.handle(
    "plugin:updater|check",
    () =>
      new Promise((resolve, reject) => {
        held.answer = resolve;
        held.fail = reject;
      }),
  );
  return {
    answer: (value: unknown) => act(async () => held.answer!(value)),
    fail: (error: unknown) => act(async () => held.fail!(error)),
  };
}

/** A download and install that the test drives: channel messages, then success or failure. */
function holdInstall() {
  const held: { channel?: unknown; finish?: (error?: unknown) => void } = {};
  backend.bridge.handle("plugin:updater|download_and_install", (args) => {
    held.channel = args.onEvent;
    return new Promise((resolve, reject) => {
      held.finish = (error) => (error === undefined ? resolve(null) : reject(error));
    });
  });
  return {
    send: (...messages: unknown[]) =>
      act(async () => {
        for (const message of messages) backend.bridge.sendChannel(held.channel, message);
      }),
    finish: (error?: unknown) => act(async () => held.finish!(error)),
  };
}

async function updaterWithPending() {
  backend.bridge.handle("plugin:updater|check", () => update());
  const hook = renderHook(() => useUpdater());
  await act(async () => void (await hook.result.current.checkForUpdates()));
  expect(hook.result.current.phase).toBe("available");
  return hook;
}

describe("checkForUpdates", () => {
  it.each([
    // silent, the check's answer, then phase, pending version, errMsg, answered
    [false, update(), "available", "1.0.22", undefined, "1.0.22"],
    [false, null, "up_to_date", undefined, undefined, undefined],
    [false, { reject: { message: "Update check failed: HTTP 500" } }, "error", undefined, "Check failed — try again later", undefined],
    [true, update(), "available", "1.0.22", undefined, "1.0.22"],
    [true, null, "idle", undefined, undefined, undefined],
    [true, { reject: "network down" }, "idle", undefined, undefined, undefined],
  ])("silent=%s, answer %j: phase %s", async (silent, answer, phase, pendingVersion, errMsg, answered) => {
    const held = holdCheck();
    const { result } = renderHook(() => useUpdater());
    let answeredUpdate: unknown;
    await act(async () => void result.current.checkForUpdates({ silent }).then((value) => (answeredUpdate = value)));
    expect(result.current.phase).toBe("checking");
    if (answer && "reject" in answer) await held.fail(answer.reject);
    else await held.answer(answer);
    expect(result.current.phase).toBe(phase);
    expect(result.current.pending?.version).toBe(pendingVersion);
    expect(result.current.errMsg).toBe(errMsg);
    expect((answeredUpdate as { version?: string } | undefined)?.version).toBe(answered);
  });

  it("clears the error and the progress when a new check starts, and a check finding none clears the pending update", async () => {
    const { result } = await updaterWithPending();
    const install = holdInstall();
    await act(async () => void result.current.installAndRestart());
    await install.send({ event: "Started", data: { contentLength: 100 } }, { event: "Progress", data: { chunkLength: 40 } });
    await install.finish({ message: "Download failed: HTTP 404 Not Found" });
    expect([result.current.phase, result.current.progress]).toEqual(["error", 40]);
    const held = holdCheck();
    await act(async () => void result.current.checkForUpdates());
    expect([result.current.phase, result.current.progress, result.current.errMsg]).toEqual(["checking", 0, undefined]);
    await held.answer(null);
    expect(result.current.pending).toBeUndefined();
  });

  it("keeps a visible failure's text in the language it was made in", async () => {
    changeLanguage("de");
    backend.bridge.handle("plugin:updater|check", () => {
      throw { message: "offline" };
    });
    const { result } = renderHook(() => useUpdater());
    await act(async () => void (await result.current.checkForUpdates()));
    const german = result.current.errMsg;
    expect(german).not.toBe("Check failed — try again later");
    act(() => changeLanguage("en"));
    expect(result.current.errMsg).toBe(german);
  });

  it.each([
    ["none", null],
    ["another update", update("1.0.22")],
  ])("shows only the latest check's outcome, and installs it, when an earlier one answers %s late", async (_, late) => {
    const first = holdCheck();
    const { result } = renderHook(() => useUpdater());
    await act(async () => void result.current.checkForUpdates({ silent: true }));
    const second = holdCheck();
    await act(async () => void result.current.checkForUpdates());
    await second.answer(update("1.0.23"));
    await first.answer(late);
    expect(result.current.phase).toBe("available");
    expect(result.current.pending?.version).toBe("1.0.23");

    // The install names the version offered: the backend installs that one.
    holdInstall();
    await act(async () => void result.current.installAndRestart());
    expect(backend.bridge.lastCall("plugin:updater|download_and_install")?.args.version).toBe("1.0.23");
  });
});

describe("the up-to-date message", () => {
  beforeEach(() => vi.useFakeTimers());

  async function upToDate() {
    const hook = renderHook(() => useUpdater());
    await act(async () => void (await hook.result.current.checkForUpdates()));
    expect(hook.result.current.phase).toBe("up_to_date");
    return hook;
  }
  const wait = (ms: number) => act(async () => void vi.advanceTimersByTime(ms));

  it("stays for 4,000 ms, then the plain button is back", async () => {
    const { result } = await upToDate();
    await wait(UP_TO_DATE_MS - 1);
    expect(result.current.phase).toBe("up_to_date");
    await wait(1);
    expect(result.current.phase).toBe("idle");
  });

  it.each([
    ["still running", undefined, "checking"],
    ["ended with an update", update(), "available"],
    ["failed", { reject: "offline" }, "error"],
  ])("does not disturb a newer check that is %s when it fires", async (_, answer, phase) => {
    const { result } = await upToDate();
    await wait(1_000);
    const held = holdCheck();
    await act(async () => void result.current.checkForUpdates());
    if (answer && "reject" in answer) await held.fail(answer.reject);
    else if (answer) await held.answer(answer);
    await wait(UP_TO_DATE_MS);
    expect(result.current.phase).toBe(phase);
  });

  it("ends a second up-to-date within the 4 s when the first timer fires", async () => {
    const { result } = await upToDate();
    await wait(2_000);
    await act(async () => void (await result.current.checkForUpdates()));
    await wait(2_000);
    expect(result.current.phase).toBe("idle");
  });
});

describe("installAndRestart", () => {
  it("does nothing without a pending update", async () => {
    const { result } = renderHook(() => useUpdater());
    await act(async () => result.current.installAndRestart());
    expect([result.current.phase, installs()]).toEqual(["idle", 0]);
  });

  it.each([
    ["announced length, two quarters", [{ event: "Started", data: { contentLength: 1000 } }, 250, 250], [25, 50]],
    ["more bytes than announced", [{ event: "Started", data: { contentLength: 1000 } }, 600, 600], [60, 100]],
    ["rounded to whole numbers", [{ event: "Started", data: { contentLength: 3 } }, 1, 1], [33, 67]],
    ["no announced length", [{ event: "Started", data: {} }, 500, 500], [0, 0]],
  ])("progress with %s", async (_, messages, expected) => {
    const { result } = await updaterWithPending();
    const install = holdInstall();
    await act(async () => void result.current.installAndRestart());
    expect(result.current.phase).toBe("downloading");
    const seen: number[] = [];
    for (const message of messages) {
      await install.send(typeof message === "number" ? { event: "Progress", data: { chunkLength: message } } : message);
      if (typeof message === "number") seen.push(result.current.progress);
    }
    expect(seen).toEqual(expected);
    await install.send({ event: "Finished" });
    expect(result.current.progress).toBe(100);
  });

  it("restarts once the update is installed", async () => {
    const { result } = await updaterWithPending();
    const install = holdInstall();
    await act(async () => void result.current.installAndRestart());
    expect(backend.bridge.callsOf("plugin:process|restart")).toHaveLength(0);
    await install.finish();
    expect(result.current.phase).toBe("installed");
    expect(backend.bridge.callsOf("plugin:process|restart")).toHaveLength(1);
  });

  it.each([
    ["the install, with an error", "install", { message: "Update refused: the update package does not match its signature" }, "Update refused: the update package does not match its signature"],
    ["the install, with a bare text", "install", "An update is already being installed", "An update is already being installed"],
    ["the restart", "restart", "command plugin:process|restart failed: exec", "command plugin:process|restart failed: exec"],
  ])("shows the failure's own text when %s fails, and keeps the pending update", async (_, failing, rejection, shown) => {
    const { result } = await updaterWithPending();
    if (failing === "install") {
      backend.bridge.handle("plugin:updater|download_and_install", () => {
        throw rejection;
      });
    } else {
      backend.bridge.handle("plugin:updater|download_and_install", () => null);
      backend.bridge.handle("plugin:process|restart", () => {
        throw rejection;
      });
    }
    await act(async () => result.current.installAndRestart());
    expect(result.current.phase).toBe("error");
    expect(result.current.errMsg).toBe(shown);
    expect(result.current.pending?.version).toBe("1.0.22");
  });

  it("runs one install at a time, and a check while it runs changes nothing of it", async () => {
    const { result } = await updaterWithPending();
    const install = holdInstall();
    await act(async () => void result.current.installAndRestart());
    await install.send({ event: "Started", data: { contentLength: 1000 } }, { event: "Progress", data: { chunkLength: 300 } });
    await act(async () => void result.current.installAndRestart());

    // The tray's check and the quiet one while the download runs: the
    // progress stays shown, no message comes, the service is not asked.
    const checksBefore = checks();
    for (const silent of [false, true]) {
      let answered: unknown = "nothing yet";
      await act(async () => void result.current.checkForUpdates({ silent }).then((value) => (answered = value)));
      expect([result.current.phase, result.current.progress, result.current.errMsg]).toEqual(["downloading", 30, undefined]);
      expect(answered).toBeUndefined();
    }
    expect(checks()).toBe(checksBefore);
    expect(installs()).toBe(1);

    // The download ends: installed and restarted, once; a check then changes nothing either.
    await install.send({ event: "Progress", data: { chunkLength: 700 } }, { event: "Finished" });
    await install.finish();
    await act(async () => void result.current.checkForUpdates());
    expect([result.current.phase, result.current.progress]).toEqual(["installed", 100]);
    expect(backend.bridge.callsOf("plugin:process|restart")).toHaveLength(1);
  });

  it.each([
    ["none", null],
    ["a failure", { reject: { message: "Update check failed: HTTP 500" } }],
    ["another update", update("1.0.23")],
  ])("shows nothing of a check still under way when the install started that answers %s", async (_, answer) => {
    const { result } = await updaterWithPending();
    const held = holdCheck();
    await act(async () => void result.current.checkForUpdates());
    const install = holdInstall();
    await act(async () => void result.current.installAndRestart());
    await install.send({ event: "Started", data: { contentLength: 100 } }, { event: "Progress", data: { chunkLength: 40 } });
    if (answer && "reject" in answer) await held.fail(answer.reject);
    else await held.answer(answer);
    expect([result.current.phase, result.current.progress, result.current.errMsg]).toEqual(["downloading", 40, undefined]);
    expect(result.current.pending?.version).toBe("1.0.22");
  });

  it("allows another install once one has failed", async () => {
    const { result } = await updaterWithPending();
    const install = holdInstall();
    await act(async () => void result.current.installAndRestart());
    await install.finish({ message: "Download failed: received 10 of 20 bytes" });
    await act(async () => void result.current.installAndRestart());
    expect([result.current.phase, installs()]).toEqual(["downloading", 2]);
  });
});

describe("UpdaterProvider", () => {
  function ShowPhase() {
    const { phase, errMsg } = useUpdaterContext();
    return <div data-testid="phase">{`${phase}${errMsg ? `: ${errMsg}` : ""}`}</div>;
  }
  const phase = () => screen.getByTestId("phase").textContent;

  it("checks silently once when first shown, and visibly on each updater:check while present", async () => {
    backend.bridge.handle("plugin:updater|check", () => {
      throw "offline";
    });
    const view = render(
      <UpdaterProvider>
        <ShowPhase />
      </UpdaterProvider>,
    );
    await settle();
    expect([checks(), phase()]).toEqual([1, "idle"]);
    view.rerender(
      <UpdaterProvider>
        <ShowPhase />
      </UpdaterProvider>,
    );
    await settle();
    expect(checks()).toBe(1);

    await act(async () => backend.bridge.emit("updater:check"));
    expect([checks(), phase()]).toEqual([2, "error: Check failed — try again later"]);

    view.unmount();
    await settle();
    expect(backend.bridge.listeners().get("updater:check")).toBeUndefined();
    backend.bridge.emit("updater:check");
    await settle();
    expect(checks()).toBe(2);
  });

  it("gives the exact error to a view outside it", () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    expect(() => render(<ShowPhase />)).toThrow(new Error("useUpdaterContext must be used within <UpdaterProvider>"));
    vi.restoreAllMocks();
  });

  it("is there only around the main layout: no check runs while the onboarding is shown", async () => {
    backend.settings.onboarding_complete = "false";
    backend.settings.auth_token = "tok";
    vi.useFakeTimers();
    render(<SettingsApp />);
    await advance();
    expect(screen.getByRole("button", { name: "Get Started" })).toBeTruthy();
    await act(async () => backend.bridge.emit("updater:check"));
    expect(checks()).toBe(0);

    await walkOnboarding();
    expect(screen.getByRole("navigation")).toBeTruthy();
    expect(checks()).toBe(1);
    await act(async () => backend.bridge.emit("updater:check"));
    await advance();
    expect(checks()).toBe(2);
  });
});
