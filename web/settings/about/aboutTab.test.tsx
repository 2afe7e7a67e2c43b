// The About tab: the version line, the update control in each phase, the
// messages under it, the links, and a download that goes on across tabs.
import { act, fireEvent, render, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { appIconUrl } from "@shared/appIcon";
import type { Update } from "@shared/bridge/updater";
import { changeLanguage } from "@shared/i18n";
import { settle } from "@shared/testing/settle";
import { SettingsApp } from "../app/SettingsApp";
import { installFakeBackend, type FakeBackend } from "../testing/fakeBackend";
import { AboutTab } from "./AboutTab";
import { UpdateButton } from "./UpdateButton";
import { UpdaterProvider } from "./UpdaterProvider";
import type { UpdaterPhase } from "./useUpdater";

let backend: FakeBackend;

beforeEach(() => {
  backend = installFakeBackend({ onboarding_complete: "true", autostart_initialized: "true" });
  backend.bridge.handle("plugin:process|restart", () => new Promise(() => {}));
  changeLanguage("en");
});

const pendingUpdate = { version: "1.0.22", currentVersion: "1.0.21", rawJson: {} } as Update;

async function openTab() {
  const view = render(
    <UpdaterProvider>
      <AboutTab />
    </UpdaterProvider>,
  );
  await settle();
  return view;
}

const button = (name: string) => screen.getByRole("button", { name });
const opened = () => backend.bridge.callsOf("plugin:opener|open_url").map((call) => call.args.url);

describe("About tab", () => {
  it("shows Version … until the version is known, and asks again each time it is shown", async () => {
    const version = backend.bridge.hold("plugin:app|version");
    const view = await openTab();
    expect(screen.getByText("Version …")).toBeTruthy();
    await act(async () => version.resolve("1.0.21"));
    expect(screen.getByText("Version 1.0.21")).toBeTruthy();
    expect(screen.getByRole("img", { name: "Tarnwick" }).getAttribute("src")).toBe(appIconUrl);
    view.unmount();

    backend.bridge.handle("plugin:app|version", () => {
      throw "unavailable";
    });
    await openTab();
    expect(screen.getByText("Version …")).toBeTruthy();
    expect(backend.bridge.callsOf("plugin:app|version")).toHaveLength(2);
  });

  it("opens the maker's pages and support address, and ignores a link that cannot be opened", async () => {
    await openTab();
    for (const label of ["Privacy Policy →", "Terms of Service →", "Website →", "Contact Support →"]) {
      await act(async () => fireEvent.click(button(label)));
    }
    expect(opened()).toEqual([
      "https://tarnwick.app/privacy",
      "https://tarnwick.app/terms",
      "https://tarnwick.app",
      "mailto:support@tarnwick.app",
    ]);
    backend.bridge.handle("plugin:opener|open_url", () => {
      throw "Not allowed to open url https://tarnwick.app";
    });
    await act(async () => fireEvent.click(button("Website →")));
    expect(screen.getByText("About")).toBeTruthy();
  });

  it("after a silent start-up check that failed, offers only Check for Updates, with no message", async () => {
    backend.bridge.handle("plugin:updater|check", () => {
      throw "offline";
    });
    await openTab();
    expect(button("Check for Updates")).toBeTruthy();
    expect(screen.queryByText("Check failed — try again later")).toBeNull();
  });

  it("checks visibly from its button: the latest-version line, or the failure in red", async () => {
    await openTab();
    await act(async () => fireEvent.click(button("Check for Updates")));
    expect(screen.getByText("You're on the latest version")).toBeTruthy();

    backend.bridge.handle("plugin:updater|check", () => {
      throw { message: "Update check failed: HTTP 503" };
    });
    await act(async () => fireEvent.click(button("Check for Updates")));
    const failure = screen.getByText("Check failed — try again later");
    expect(failure.className).toContain("text-red-500");
    expect(screen.queryByText(/HTTP 503/)).toBeNull();
  });

  it("installs the update its check found and shows the install's own failure", async () => {
    backend.bridge.handle("plugin:updater|check", () => ({ ...pendingUpdate, version: "2.0.0-beta.1" }));
    backend.bridge.handle("plugin:updater|download_and_install", () => {
      throw "Update refused: the update package does not match its signature";
    });
    await openTab();
    await act(async () => fireEvent.click(button("Install Update — v2.0.0-beta.1")));
    expect(screen.getByText("Update refused: the update package does not match its signature")).toBeTruthy();
    expect(button("Check for Updates")).toBeTruthy();
  });

  it("goes on downloading while another tab is shown, and shows the progress again on return", async () => {
    backend.bridge.handle("plugin:updater|check", () => pendingUpdate);
    let channel: unknown;
    backend.bridge.handle("plugin:updater|download_and_install", (args) => {
      channel = args.onEvent;
      return new Promise(() => {});
    });
    render(<SettingsApp />);
    await screen.findByRole("navigation");
    await settle();
    await act(async () => fireEvent.click(button("About")));
    await act(async () => fireEvent.click(button("Install Update — v1.0.22")));
    await act(async () => {
      backend.bridge.sendChannel(channel, { event: "Started", data: { contentLength: 200 } });
      backend.bridge.sendChannel(channel, { event: "Progress", data: { chunkLength: 50 } });
    });
    expect(screen.getByText("Downloading… 25%")).toBeTruthy();
    await act(async () => fireEvent.click(button("Settings")));
    await act(async () => backend.bridge.sendChannel(channel, { event: "Progress", data: { chunkLength: 50 } }));
    expect(screen.queryByText(/Downloading/)).toBeNull();
    await act(async () => fireEvent.click(button("About")));
    expect(screen.getByText("Downloading… 50%")).toBeTruthy();
    expect(screen.getByRole("progressbar").style.width).toBe("50%");
  });

  it.each([
    ["fails", () => Promise.reject({ message: "Update check failed: HTTP 503" })],
    ["finds nothing newer", () => null],
  ])("keeps the download's progress shown when the tray's check during it %s", async (_, answer) => {
    backend.bridge.handle("plugin:updater|check", () => pendingUpdate);
    let channel: unknown;
    backend.bridge.handle("plugin:updater|download_and_install", (args) => {
      channel = args.onEvent;
      return new Promise(() => {});
    });
    await openTab();
    await act(async () => fireEvent.click(button("Install Update — v1.0.22")));
    await act(async () => {
      backend.bridge.sendChannel(channel, { event: "Started", data: { contentLength: 200 } });
      backend.bridge.sendChannel(channel, { event: "Progress", data: { chunkLength: 50 } });
    });
    backend.bridge.handle("plugin:updater|check", answer);
    await act(async () => backend.bridge.emit("updater:check"));
    await settle();
    expect(screen.getByText("Downloading… 25%")).toBeTruthy();
    expect(screen.getByRole("progressbar").style.width).toBe("25%");
    expect(screen.queryByText("Check failed — try again later")).toBeNull();
    expect(screen.queryByText("You're on the latest version")).toBeNull();
    expect(screen.queryByRole("button", { name: "Check for Updates" })).toBeNull();
  });
});

describe("UpdateButton", () => {
  const noop = () => {};
  it.each<[UpdaterPhase, Update | undefined, string, boolean]>([
    ["checking", pendingUpdate, "Checking…", true],
    ["available", pendingUpdate, "Install Update — v1.0.22", false],
    ["available", undefined, "Check for Updates", false],
    ["idle", undefined, "Check for Updates", false],
    ["up_to_date", undefined, "Check for Updates", false],
    ["error", pendingUpdate, "Check for Updates", false],
  ])("in phase %s (pending %j) is the button %s", (phase, pending, text, disabled) => {
    render(<UpdateButton phase={phase} pending={pending} progress={0} onCheck={noop} onInstall={noop} />);
    const shown = screen.getByRole("button");
    expect(shown.textContent).toBe(text);
    expect((shown as HTMLButtonElement).disabled).toBe(disabled);
  });

  it("shows the download's percentage with its bar, then Restarting…, with no button", () => {
    const view = render(<UpdateButton phase="downloading" pending={pendingUpdate} progress={42} onCheck={noop} onInstall={noop} />);
    expect(screen.getByText("Downloading… 42%")).toBeTruthy();
    expect(screen.getByRole("progressbar").style.width).toBe("42%");
    expect(screen.queryByRole("button")).toBeNull();
    view.rerender(<UpdateButton phase="installed" pending={pendingUpdate} progress={100} onCheck={noop} onInstall={noop} />);
    expect(screen.getByText("Restarting…")).toBeTruthy();
    expect(screen.queryByRole("button")).toBeNull();
  });

  it("calls onCheck from Check for Updates and onInstall from the install button", () => {
    const onCheck = vi.fn();
    const onInstall = vi.fn();
    const view = render(<UpdateButton phase="idle" pending={undefined} progress={0} onCheck={onCheck} onInstall={onInstall} />);
    fireEvent.click(screen.getByRole("button"));
    view.rerender(<UpdateButton phase="available" pending={pendingUpdate} progress={0} onCheck={onCheck} onInstall={onInstall} />);
    fireEvent.click(screen.getByRole("button"));
    expect([onCheck.mock.calls.length, onInstall.mock.calls.length]).toEqual([1, 1]);
  });
});
