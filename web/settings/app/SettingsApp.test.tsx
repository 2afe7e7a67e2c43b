import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { changeLanguage } from "@shared/i18n";
import { settle } from "@shared/testing/settle";
import { installFakeBackend, type FakeBackend } from "../testing/fakeBackend";
import { installFakeCloud, type FakeCloud } from "../testing/fakeCloud";
import { advance, walkOnboarding } from "../testing/onboardingWalk";
import { SettingsApp } from "./SettingsApp";
import { SETTINGS_RETRY_DELAY_MS } from "./startup";

let backend: FakeBackend;
let cloud: FakeCloud;

const linuxAgent = "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/60.5 Safari/605.1.15";
const macAgent = "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko)";

function useAgent(agent: string) {
  vi.spyOn(navigator, "userAgent", "get").mockReturnValue(agent);
}

beforeEach(() => {
  backend = installFakeBackend({ onboarding_complete: "true", autostart_initialized: "true" });
  cloud = installFakeCloud();
  changeLanguage("en");
  useAgent(linuxAgent);
});
afterEach(() => cloud.uninstall());

async function openMain() {
  render(<SettingsApp />);
  await screen.findByRole("navigation");
  await settle();
}

const activeTab = () => screen.getByRole("button", { current: "page" }).textContent;

describe("settings window", () => {
  it("shows Loading... until the start-up sequence decides", async () => {
    let answer!: (settings: unknown) => void;
    backend.bridge.handle("get_settings", () => new Promise((resolve) => (answer = resolve)));
    render(<SettingsApp />);
    await vi.waitFor(() => expect(answer).toBeTypeOf("function"));
    await settle();
    expect(screen.getByText("Loading...")).toBeTruthy();
    backend.bridge.handle("get_settings", () => ({ ...backend.settings }));
    await act(async () => answer({ onboarding_complete: "true", autostart_initialized: "true" }));
    expect(await screen.findByRole("navigation")).toBeTruthy();
  });

  it("lists the six tabs in order and opens on Settings", async () => {
    await openMain();
    const nav = screen.getByRole("navigation");
    expect(within(nav).getAllByRole("button").map((button) => button.textContent)).toEqual([
      "Settings", "AI Processing", "History", "Vocabulary", "Account", "About", "Sign in",
    ]);
    expect(activeTab()).toBe("Settings");
  });

  it.each([
    ["history", "History"],
    ["settings", "Settings"],
    ["vocabulary", "Vocabulary"],
    ["account", "Account"],
    ["about", "About"],
    ["ai", "Account"],
    ["bogus", "Account"],
    [null, "Account"],
    [{ tab: "history" }, "Account"],
  ])("navigate:tab %j leaves the %s tab active", async (payload, expected) => {
    await openMain();
    await act(async () => backend.bridge.emit("navigate:tab", "account"));
    await act(async () => backend.bridge.emit("navigate:tab", payload));
    expect(activeTab()).toBe(expected);
  });

  it("opens the main layout on a tab named while it was still loading", async () => {
    let answer!: (settings: unknown) => void;
    backend.bridge.handle("get_settings", () => new Promise((resolve) => (answer = resolve)));
    render(<SettingsApp />);
    await vi.waitFor(() => expect(backend.bridge.listeners().get("navigate:tab")).toBe(1));
    await vi.waitFor(() => expect(answer).toBeTypeOf("function"));
    await act(async () => backend.bridge.emit("navigate:tab", "history"));
    backend.bridge.handle("get_settings", () => ({ ...backend.settings }));
    await act(async () => answer({ onboarding_complete: "true", autostart_initialized: "true" }));
    await screen.findByRole("navigation");
    expect(activeTab()).toBe("History");
  });

  it("shows why and offers a retry when the settings cannot be read twice, never the onboarding or a write", async () => {
    vi.useFakeTimers();
    const read = backend.bridge.hold("get_settings");
    render(<SettingsApp />);
    await advance();
    read.reject({ message: "database is locked" });
    await advance(SETTINGS_RETRY_DELAY_MS);
    read.reject({ message: "database disk image is malformed" });
    await advance();
    const notice = screen.getByRole("alert");
    expect(notice.textContent).toContain("Tarnwick could not read its settings.");
    expect(notice.textContent).toContain("database disk image is malformed");
    expect(screen.queryByRole("button", { name: "Get Started" })).toBeNull();
    expect(screen.queryByRole("navigation")).toBeNull();

    fireEvent.click(screen.getByRole("button", { name: "Try again" }));
    await advance();
    expect(screen.getByText("Loading...")).toBeTruthy();
    read.resolve({ ...backend.settings });
    await advance();
    expect(screen.getByRole("navigation")).toBeTruthy();
    expect(backend.bridge.callsOf("get_settings").length).toBeGreaterThanOrEqual(3);
    expect(backend.bridge.commands().filter((command) => ["set_setting", "plugin:autostart|enable"].includes(command))).toEqual([]);
  });

  it("runs none of the start-up duties on the onboarding road, not even after it completes", async () => {
    backend.settings.onboarding_complete = "false";
    backend.settings.auth_token = "tok";
    vi.useFakeTimers();
    render(<SettingsApp />);
    await advance();
    expect(screen.getByRole("button", { name: "Get Started" })).toBeTruthy();
    await act(async () => backend.bridge.emit("navigate:tab", "about"));
    await walkOnboarding();
    expect(screen.getByRole("navigation")).toBeTruthy();
    expect(activeTab()).toBe("About");
    expect(backend.settings.onboarding_complete).toBe("true");
    // Launch at login and the model list are the onboarding's own, once each; no model load, no configuration fetch.
    const count = (command: string) => backend.bridge.commands().filter((name) => name === command).length;
    expect(count("plugin:autostart|enable")).toBe(1);
    expect(count("get_available_models")).toBe(1);
    expect(count("load_asr_model")).toBe(0);
    expect(cloud.requests).toHaveLength(0);
  });

  it("creates a tab's view afresh at each visit and releases the event listener with the page", async () => {
    await openMain();
    const reads = () => backend.bridge.callsOf("list_audio_devices").length;
    expect(reads()).toBe(1);
    fireEvent.click(screen.getByRole("button", { name: "Account" }));
    await settle();
    fireEvent.click(screen.getByRole("button", { name: "Settings" }));
    await settle();
    expect(reads()).toBe(2);
    cleanup();
    await settle();
    expect(backend.bridge.listeners().get("navigate:tab")).toBeUndefined();
  });

  it("keeps the window when a tab's view fails to draw: that tab shows a notice, the others work, Try again draws it anew", async () => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    // A transcript of a shape the view cannot draw, then one it can.
    let rawText: unknown = { text: "hello" };
    backend.bridge.handle("get_history", () => [
      { id: 1, raw_text: rawText, polished_text: null, language: null, duration_ms: 900, source_app: null, audio_path: null, created_at: "2025-03-07 14:05:09" },
    ]);
    await openMain();
    fireEvent.click(screen.getByRole("button", { name: "History" }));
    await settle();
    expect(screen.getByRole("navigation")).toBeTruthy();
    expect(screen.getByRole("alert").textContent).toContain("This tab could not be shown.");
    expect(errors.mock.calls.some(([label]) => label === "tab failed:")).toBe(true);

    fireEvent.click(screen.getByRole("button", { name: "Account" }));
    await settle();
    expect(screen.getByText("Not signed in")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "History" }));
    await settle();
    expect(screen.getByRole("alert").textContent).toContain("This tab could not be shown.");

    rawText = "hello";
    fireEvent.click(screen.getByRole("button", { name: "Try again" }));
    await settle();
    expect(screen.queryByRole("alert")).toBeNull();
    expect(screen.getByText("hello")).toBeTruthy();
  });
});

describe("window buttons", () => {
  const windowCalls = () => backend.bridge.commands().filter((command) => command.startsWith("plugin:window|"));

  it("on Linux draws Minimize, Maximize and Close in the top bar and no round buttons", async () => {
    await openMain();
    expect(screen.getAllByRole("button", { name: /^(Minimize|Maximize|Close|Zoom)$/ }).map((b) => b.getAttribute("aria-label"))).toEqual([
      "Minimize", "Maximize", "Close",
    ]);
    fireEvent.click(screen.getByRole("button", { name: "Minimize" }));
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    await settle();
    expect(windowCalls()).toEqual(["plugin:window|minimize", "plugin:window|hide"]);
    expect(screen.getByRole("navigation")).toBeTruthy();
  });

  it("on a Mac draws the round close, minimize and zoom buttons in the sidebar instead", async () => {
    useAgent(macAgent);
    await openMain();
    const nav = screen.getByRole("navigation");
    expect(within(nav).getAllByRole("button").slice(0, 3).map((b) => b.getAttribute("aria-label"))).toEqual([
      "Close", "Minimize", "Zoom",
    ]);
    expect(screen.queryByRole("button", { name: "Maximize" })).toBeNull();
    fireEvent.click(within(nav).getByRole("button", { name: "Zoom" }));
    await settle();
    expect(windowCalls()).toEqual(["plugin:window|is_maximized", "plugin:window|maximize"]);
  });

  it.each([
    ["not maximized", () => false, "plugin:window|maximize"],
    ["maximized", () => true, "plugin:window|unmaximize"],
    ["a failed query", () => { throw "no window"; }, "plugin:window|maximize"],
  ])("maximize when %s", async (_, answer, expected) => {
    backend.bridge.handle("plugin:window|is_maximized", answer);
    backend.bridge.handle("plugin:window|maximize", () => {
      throw "refused";
    });
    await openMain();
    fireEvent.click(screen.getByRole("button", { name: "Maximize" }));
    await settle();
    expect(windowCalls()).toEqual(["plugin:window|is_maximized", expected]);
  });

  it("keeps the page, its tab and its view when the close button hides the window", async () => {
    await openMain();
    fireEvent.click(screen.getByRole("button", { name: "History" }));
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    await settle();
    await act(async () => backend.bridge.emit("navigate:tab", "history"));
    expect(activeTab()).toBe("History");
    expect(backend.bridge.commands()).toContain("plugin:window|hide");
  });
});

describe("drag regions", () => {
  const regions = () => [...document.querySelectorAll<HTMLElement>("[data-drag-region]")];
  const windowCalls = () => backend.bridge.commands().filter((command) => command.startsWith("plugin:window|"));

  it("start a move on a primary press on the region itself, not on a child or with another button", async () => {
    await openMain();
    const [header, topBar] = regions();
    fireEvent.mouseDown(header, { button: 0, detail: 1 });
    fireEvent.mouseDown(topBar, { button: 0, detail: 1 });
    fireEvent.mouseDown(header, { button: 2, detail: 1 });
    fireEvent.mouseDown(screen.getByRole("button", { name: "Close" }), { button: 0, detail: 1 });
    fireEvent.mouseDown(header.querySelector("img")!, { button: 0, detail: 1 });
    await settle();
    expect(windowCalls()).toEqual(["plugin:window|start_dragging", "plugin:window|start_dragging"]);
  });

  it("toggle maximize on a double click: on the second press, or on a Mac on its release without a move", async () => {
    await openMain();
    const [, topBar] = regions();
    fireEvent.mouseDown(topBar, { button: 0, detail: 2 });
    await settle();
    expect(windowCalls()).toEqual(["plugin:window|internal_toggle_maximize"]);
    cleanup();

    useAgent(macAgent);
    backend = installFakeBackend({ onboarding_complete: "true", autostart_initialized: "true" });
    await openMain();
    const [header] = regions();
    fireEvent.mouseDown(header, { button: 0, detail: 2, screenX: 10, screenY: 10 });
    fireEvent.mouseUp(header, { button: 0, detail: 2, screenX: 14, screenY: 10 });
    await settle();
    expect(windowCalls()).toEqual([]);
    fireEvent.mouseDown(header, { button: 0, detail: 2, screenX: 10, screenY: 10 });
    fireEvent.mouseUp(header, { button: 0, detail: 2, screenX: 10, screenY: 10 });
    await settle();
    expect(windowCalls()).toEqual(["plugin:window|internal_toggle_maximize"]);
  });
});
