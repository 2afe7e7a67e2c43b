import { fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi, type Mock } from "vitest";
import { POLL_INTERVAL_MS } from "../account/signIn";
import { speechModelStore } from "../ai/modelDownload";
import { installFakeBackend, languageModel, speechModel, type FakeBackend } from "../testing/fakeBackend";
import { installFakeCloud, type FakeCloud } from "../testing/fakeCloud";
import { installFakeModels, type FakeModels } from "../testing/fakeModels";
import { advance, press, pressKey, stepHeading, walkOnboarding } from "../testing/onboardingWalk";
import { hotkeyDisplay } from "./hotkeyDisplay";
import { Onboarding } from "./Onboarding";
import { LoginStep, SIGNED_IN_PAUSE_MS } from "./steps/LoginStep";

const linuxAgent = "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/60.5 Safari/605.1.15";
const macAgent = "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko)";

let backend: FakeBackend;
let cloud: FakeCloud;
let models: FakeModels;
let completed: Mock<() => void>;

beforeEach(() => {
  vi.useFakeTimers();
  backend = installFakeBackend();
  cloud = installFakeCloud();
  models = installFakeModels(backend);
  speechModelStore.set({ model: undefined, downloading: false, percent: 0, error: undefined });
  vi.spyOn(navigator, "userAgent", "get").mockReturnValue(linuxAgent);
  completed = vi.fn();
});
afterEach(() => cloud.uninstall());

/** The commands in order, with the arguments that matter; the event plumbing left out. */
function commandLog(): string[] {
  return backend.bridge.calls
    .filter(({ command }) => !command.startsWith("plugin:event|"))
    .map(({ command, args }) => {
      if (command === "set_setting") return `set_setting ${args.key}=${args.value}`;
      if (command === "load_asr_model") return `load_asr_model ${args.modelType}`;
      if (command === "download_model") return `download_model ${args.modelId}`;
      if (command === "update_hotkey") return `update_hotkey ${args.newHotkey}`;
      return command;
    });
}

/** The log from the last command matching `first` on. */
const logFrom = (first: string) => commandLog().slice(commandLog().lastIndexOf(first));

function start() {
  render(<Onboarding onComplete={completed} />);
}

/** Opens the walk-through for a signed-in user and walks it to the step with that heading. */
async function openAt(heading: string) {
  backend.settings.auth_token ??= "tok";
  start();
  await walkOnboarding({ until: heading });
}

const card = (name: "Cloud" | "Local") => screen.getByRole("radio", { name: new RegExp(`^${name}`) });
const mainButton = () => screen.getByRole("button", { name: /^(Next|Downloading…|Download \d+ MB & Continue)$/ }) as HTMLButtonElement;

/** A download the test finishes, with the page's work after each message or end let through. */
function holdDownload() {
  const held = models.holdDownload();
  return {
    progress: async (percent: number) => {
      await held.progress(percent);
      await advance();
    },
    finish: async (error?: unknown) => {
      await held.finish(error);
      await advance();
    },
  };
}

describe("the walk-through", () => {
  it.each([
    {
      name: "on Linux, choosing Cloud",
      agent: linuxAgent,
      mode: "Cloud" as const,
      key: { key: "k", ctrlKey: true, shiftKey: true },
      shown: "Ctrl + Shift + K",
      accessibility: [],
      modeCommands: ["set_setting asr_source=cloud"],
    },
    {
      name: "on a Mac, choosing Local with the model on disk",
      agent: macAgent,
      onDisk: true,
      mode: "Local" as const,
      key: { key: "k", metaKey: true, shiftKey: true },
      shown: "⌘ ⇧ K",
      accessibility: ["open_accessibility_settings"],
      modeCommands: ["set_setting asr_source=local", "load_asr_model whisper-large-v3-turbo"],
    },
    {
      name: "on Linux, choosing Local with the model downloaded on the way",
      agent: linuxAgent,
      mode: "Local" as const,
      key: { key: " ", ctrlKey: true, altKey: true },
      shown: "Ctrl + Alt + Space",
      accessibility: [],
      modeCommands: [
        "download_model whisper-large-v3-turbo",
        "get_available_models",
        "set_setting asr_source=local",
        "load_asr_model whisper-large-v3-turbo",
      ],
    },
  ])("signs in and walks to the end $name, writing each choice in order", async (walk) => {
    vi.spyOn(navigator, "userAgent", "get").mockReturnValue(walk.agent);
    models.onDisk = walk.onDisk ?? false;
    cloud.route("GET /auth/token", { body: { status: "ok", token: "tok-1", name: "Ada Lovelace", email: "ada@example.com" } });
    cloud.route("GET /api/v1/user/status", { body: { config: {} } });
    const seen: string[] = [];
    const look = () => seen.push(`${screen.getByLabelText(/^Step \d of 7$/).getAttribute("aria-label")}: ${stepHeading()}`);
    start();
    await advance();

    look();
    await press("Get Started");
    look();
    await press("Sign in with browser →");
    await advance(POLL_INTERVAL_MS);
    expect(screen.getByText("Ada Lovelace")).toBeTruthy();
    await advance(SIGNED_IN_PAUSE_MS);

    look();
    expect(screen.queryByRole("button", { name: "Open Accessibility Settings →" }) !== null).toBe(walk.agent === macAgent);
    if (walk.agent === macAgent) await press("Open Accessibility Settings →");
    fireEvent.change(screen.getByRole("combobox", { name: "Input device" }), { target: { value: "USB Microphone" } });
    await press("Next");

    look();
    fireEvent.click(card(walk.mode));
    await press(walk.mode === "Local" && !models.onDisk ? "Download 547 MB & Continue" : "Next");

    look();
    await press(walk.agent === macAgent ? "⌘ ⇧ Space" : "Ctrl + Shift + Space");
    await pressKey(walk.key);
    expect(screen.getByRole("button", { name: walk.shown })).toBeTruthy();
    await press("Next");

    look();
    fireEvent.change(screen.getByRole("combobox"), { target: { value: "de" } });
    await press("Next");

    look();
    expect(screen.getByText(`Press ${walk.shown} to start recording`)).toBeTruthy();
    await press("Start Using Tarnwick");

    expect(seen).toEqual([
      "Step 1 of 7: Tarnwick",
      "Step 2 of 7: Sign In",
      "Step 3 of 7: Permissions",
      "Step 4 of 7: Choose Transcription Mode",
      "Step 5 of 7: Hotkey",
      "Step 6 of 7: Voice input language",
      "Step 7 of 7: You're all set!",
    ]);
    const hotkey = walk.key.key === " " ? "CmdOrCtrl+Alt+Space" : "CmdOrCtrl+Shift+K";
    expect(commandLog()).toEqual([
      "get_settings",
      "plugin:opener|open_url",
      "set_setting auth_token=tok-1",
      "set_setting auth_user_email=ada@example.com",
      "set_setting auth_user_name=Ada Lovelace",
      "set_setting openai_api_key=",
      "get_settings",
      "get_settings",
      "list_audio_devices",
      ...walk.accessibility,
      "set_setting audio_device=USB Microphone",
      "get_available_models",
      "set_setting polish_source=cloud",
      ...walk.modeCommands,
      "get_settings",
      // The hotkeys are off while the capture waits.
      "begin_hotkey_capture",
      "end_hotkey_capture",
      `set_setting hotkey=${hotkey}`,
      `update_hotkey ${hotkey}`,
      "set_setting language=de",
      "set_setting onboarding_complete=true",
      "plugin:autostart|enable",
      "set_setting autostart_initialized=true",
    ]);
    expect(completed).toHaveBeenCalledTimes(1);
  });

  it("completes once however often the last button is pressed", async () => {
    await openAt("You're all set!");
    const finish = screen.getByRole("button", { name: "Start Using Tarnwick" });
    fireEvent.click(finish);
    fireEvent.click(finish);
    await advance();
    expect(completed).toHaveBeenCalledTimes(1);
    expect(backend.bridge.callsOf("plugin:autostart|enable")).toHaveLength(1);
  });

  it.each([
    ["launch at login fails", "plugin:autostart|enable"],
    ["the settings cannot be written", "set_setting"],
  ])("completes when %s, logging only the launch-at-login failure", async (_, failing) => {
    const logged = vi.spyOn(console, "error").mockImplementation(() => {});
    await openAt("You're all set!");
    backend.bridge.handle(failing, () => {
      throw failing === "set_setting" ? { message: "database is locked" } : "login items unavailable";
    });
    const before = commandLog().length;
    await press("Start Using Tarnwick");
    expect(commandLog().slice(before)).toEqual([
      "set_setting onboarding_complete=true",
      "plugin:autostart|enable",
      "set_setting autostart_initialized=true",
    ]);
    expect(completed).toHaveBeenCalledTimes(1);
    expect(logged.mock.calls).toEqual(failing === "set_setting" ? [] : [["autostart enable failed:", "login items unavailable"]]);
  });
});

describe("login step", () => {
  it.each([
    [{ auth_user_name: "Ada Lovelace", auth_user_email: "ada@example.com" }, "Ada Lovelace", "A"],
    [{ auth_user_email: "zoe@example.com" }, "Signed in", "Z"],
    [{}, "Signed in", "U"],
  ])("shows a user signed in on arrival (%j) as %s, and moves on after the pause by itself", async (profile, name, letter) => {
    Object.assign(backend.settings, { auth_token: "tok" }, profile);
    start();
    await advance();
    await press("Get Started");
    expect(screen.getByText(name)).toBeTruthy();
    expect(screen.getByText(letter)).toBeTruthy();
    await advance(SIGNED_IN_PAUSE_MS - 1);
    expect(stepHeading()).toBe("Sign In");
    await advance(1);
    expect(stepHeading()).toBe("Permissions");
  });

  it("has no way on while signed out: the sign-in waits for the browser, and an expired one offers the button again", async () => {
    cloud.route("GET /auth/token", { body: { status: "pending" } });
    start();
    await advance();
    await press("Get Started");
    expect(screen.getByText("Opens your browser for secure sign-in via Google, Apple, or email")).toBeTruthy();
    expect(screen.getAllByRole("button").map((button) => button.textContent)).toEqual(["Sign in with browser →"]);
    await press("Sign in with browser →");
    const waiting = screen.getByRole("button", { name: "Waiting for sign-in..." }) as HTMLButtonElement;
    expect(waiting.disabled).toBe(true);
    expect(screen.getByText("Complete sign-in in your browser. This page will update automatically.").className).toContain("animate-pulse");
    cloud.route("GET /auth/token", { body: { status: "expired" } });
    await advance(POLL_INTERVAL_MS * 3);
    expect((screen.getByRole("button", { name: "Sign in with browser →" }) as HTMLButtonElement).disabled).toBe(false);
    expect(stepHeading()).toBe("Sign In");
  });

  it("does not move on when it has gone before the pause ends", async () => {
    backend.settings.auth_token = "tok";
    const onNext = vi.fn();
    const view = render(<LoginStep onNext={onNext} />);
    await advance(SIGNED_IN_PAUSE_MS / 2);
    view.unmount();
    await advance(SIGNED_IN_PAUSE_MS);
    expect(onNext).not.toHaveBeenCalled();
  });
});

describe("permissions step", () => {
  it.each([
    { name: "Linux with devices listed", agent: linuxAgent, lists: true, options: ["Default Device", "USB Microphone", "Built-in Microphone"], accessibility: false },
    { name: "a Mac whose listing fails", agent: macAgent, lists: false, options: ["Default Device"], accessibility: true },
  ])("on $name offers $options and the accessibility card only on a Mac; Next writes the default", async ({ agent, lists, options, accessibility }) => {
    vi.spyOn(navigator, "userAgent", "get").mockReturnValue(agent);
    vi.spyOn(console, "error").mockImplementation(() => {});
    if (!lists) backend.bridge.handle("list_audio_devices", () => Promise.reject({ message: "no audio host" }));
    backend.bridge.handle("open_accessibility_settings", () => Promise.reject({ message: "no settings app" }));
    await openAt("Permissions");
    const select = screen.getByRole("combobox", { name: "Input device" }) as HTMLSelectElement;
    expect([...select.options].map((option) => option.text)).toEqual(options);
    expect(select.value).toBe("default");
    expect(screen.queryByText("Accessibility Access") !== null).toBe(accessibility);
    if (accessibility) {
      expect(screen.getByText("System Settings → Privacy & Security → Accessibility → Enable Tarnwick")).toBeTruthy();
      await press("Open Accessibility Settings →");
    }
    await press("Next");
    expect(backend.settings.audio_device).toBe("default");
    expect(stepHeading()).toBe("Choose Transcription Mode");
  });
});

describe("mode step", () => {
  it.each([
    ["Cloud", false, []],
    ["Local", true, ["load_asr_model whisper-large-v3-turbo"]],
  ] as const)("keeps the user on the step with the error when %s cannot be stored, and goes on once it is", async (mode, modelOnDisk, load) => {
    models.onDisk = modelOnDisk;
    await openAt("Choose Transcription Mode");
    backend.bridge.handle("set_setting", (args) => {
      if (args.key === "asr_source") throw { message: "database is locked" };
      backend.settings[String(args.key)] = String(args.value);
      return null;
    });
    fireEvent.click(card(mode));
    await press("Next");
    expect(stepHeading()).toBe("Choose Transcription Mode");
    expect(screen.getByRole("alert").textContent).toBe("Your choice could not be saved: database is locked. Please try again.");
    expect(backend.bridge.callsOf("load_asr_model")).toHaveLength(0);
    expect(mainButton().disabled).toBe(false);

    backend.bridge.handle("set_setting", (args) => {
      backend.settings[String(args.key)] = String(args.value);
      return null;
    });
    await press("Next");
    expect(stepHeading()).toBe("Hotkey");
    expect(backend.settings.asr_source).toBe(mode.toLowerCase());
    expect(logFrom("set_setting asr_source=" + mode.toLowerCase()).slice(1, 1 + load.length)).toEqual(load);
  });

  it("keeps the user on the step when a download's mode cannot be stored", async () => {
    const download = holdDownload();
    await openAt("Choose Transcription Mode");
    backend.bridge.handle("set_setting", () => Promise.reject({ message: "disk full" }));
    fireEvent.click(card("Local"));
    await press("Download 547 MB & Continue");
    await download.finish();
    expect(stepHeading()).toBe("Choose Transcription Mode");
    expect(screen.getByRole("alert").textContent).toContain("disk full");
    expect(mainButton().textContent).toBe("Next");
  });

  it.each([
    { clicks: [] as ("Cloud" | "Local")[], applied: "local", load: ["load_asr_model whisper-large-v3-turbo"] },
    { clicks: ["Cloud"] as ("Cloud" | "Local")[], applied: "cloud", load: [] },
    { clicks: ["Cloud", "Local"] as ("Cloud" | "Local")[], applied: "cloud", load: [] },
  ])("a download that ends after the cards $clicks were pressed applies the card selected then: $applied", async ({ clicks, applied, load }) => {
    const download = holdDownload();
    await openAt("Choose Transcription Mode");
    fireEvent.click(card("Local"));
    await press("Download 547 MB & Continue");
    expect(mainButton().textContent).toBe("Downloading…");
    expect(mainButton().disabled).toBe(true);
    expect(screen.queryByText(/^Skip for now/)).toBeNull();
    await download.progress(40.4);
    expect(screen.getByText("Downloading model… 40%")).toBeTruthy();
    for (const name of clicks) fireEvent.click(card(name));
    await advance();
    const stillLocal = clicks.length === 0;
    expect(card(stillLocal ? "Local" : "Cloud").getAttribute("aria-checked")).toBe("true");
    expect(screen.queryByRole("progressbar") !== null).toBe(stillLocal);
    expect(mainButton().textContent).toBe(stillLocal ? "Downloading…" : "Next");
    expect(mainButton().disabled).toBe(true);

    await download.finish();
    expect(stepHeading()).toBe("Hotkey");
    expect(logFrom("download_model whisper-large-v3-turbo")).toEqual([
      "download_model whisper-large-v3-turbo",
      "get_available_models",
      `set_setting asr_source=${applied}`,
      ...load,
      "get_settings",
    ]);
  });

  it("shows a failed download and offers it again beside the skip, which stores Cloud", async () => {
    const download = holdDownload();
    await openAt("Choose Transcription Mode");
    fireEvent.click(card("Local"));
    expect(screen.getByText("Skip for now — use cloud, download later in Settings")).toBeTruthy();
    await press("Download 547 MB & Continue");
    await download.finish({ message: "Download failed: HTTP 404 Not Found" });
    expect(screen.getByText("Download failed: Download failed: HTTP 404 Not Found. Check your connection and try again.")).toBeTruthy();
    expect(stepHeading()).toBe("Choose Transcription Mode");
    expect(backend.settings.asr_source).toBeUndefined();

    await press("Download 547 MB & Continue");
    expect(screen.queryByText(/^Download failed/)).toBeNull();
    await download.finish("connection reset");
    expect(screen.getByText("Download failed: connection reset. Check your connection and try again.")).toBeTruthy();
    expect(backend.bridge.callsOf("download_model")).toHaveLength(2);

    await press("Skip for now — use cloud, download later in Settings");
    expect(backend.settings.asr_source).toBe("cloud");
    expect(backend.bridge.callsOf("load_asr_model")).toHaveLength(0);
    expect(stepHeading()).toBe("Hotkey");
  });

  it.each([
    ["the default catalogue", "547 MB", () => [{ ...speechModel }, { ...languageModel }]],
    ["a catalogue with a 1 GiB model", "1024 MB", () => [{ ...speechModel, size_bytes: 1_073_741_824 }, { ...languageModel }]],
    ["a model list still on its way", "547 MB", () => new Promise(() => {})],
    ["a model list that cannot be read", "547 MB", () => Promise.reject({ message: "catalogue unreadable" })],
  ])("names the model's size from %s as %s", async (_, size, models) => {
    backend.bridge.handle("get_available_models", models);
    await openAt("Choose Transcription Mode");
    expect(screen.getByText(new RegExp(`One-time ${size} model download;`))).toBeTruthy();
    fireEvent.click(card("Local"));
    await advance();
    expect(mainButton().textContent).toBe(`Download ${size} & Continue`);
  });

  it("without a model list, its download does nothing and only the skip leads on", async () => {
    backend.bridge.handle("get_available_models", () => Promise.reject({ message: "catalogue unreadable" }));
    await openAt("Choose Transcription Mode");
    fireEvent.click(card("Local"));
    await press("Download 547 MB & Continue");
    expect(stepHeading()).toBe("Choose Transcription Mode");
    expect(backend.bridge.callsOf("download_model")).toHaveLength(0);
    await press("Skip for now — use cloud, download later in Settings");
    expect(backend.settings.asr_source).toBe("cloud");
    expect(stepHeading()).toBe("Hotkey");
  });
});

describe("hotkey step", () => {
  it.each([
    ["CmdOrCtrl+Shift+Space", "⌘ ⇧ Space", "Ctrl + Shift + Space"],
    ["CmdOrCtrl+Alt+Shift+K", "⌘ ⌥ ⇧ K", "Ctrl + Alt + Shift + K"],
    ["Alt+Shift+F1", "⌥ ⇧ F1", "Alt + Shift + F1"],
    ["Escape", "Escape", "Escape"],
  ])("shows %s as %s on a Mac and %s elsewhere", (hotkey, mac, other) => {
    expect(hotkeyDisplay(hotkey, true)).toBe(mac);
    expect(hotkeyDisplay(hotkey, false)).toBe(other);
  });

  it.each([
    [undefined, "Ctrl + Shift + Space"],
    ["", "Ctrl + Shift + Space"],
    ["Alt+Shift+F1", "Alt + Shift + F1"],
  ])("shows the stored hotkey %j as %s, and the done step names it", async (stored, shown) => {
    if (stored !== undefined) backend.settings.hotkey = stored;
    await openAt("Hotkey");
    expect(screen.getByRole("button", { name: shown })).toBeTruthy();
    expect(screen.getByText("Click to change")).toBeTruthy();
    await walkOnboarding({ until: "You're all set!" });
    expect(screen.getByText(`Press ${shown} to start recording`)).toBeTruthy();
  });

  it.each([
    ["Shift alone, then Control+Shift+space bar as CmdOrCtrl+Shift+Space", linuxAgent, "CmdOrCtrl+Shift+Space", [{ key: "Shift", shiftKey: true }, { key: " ", ctrlKey: true, shiftKey: true }]],
    ["Command+Shift+space bar on a Mac as CmdOrCtrl+Shift+Space", macAgent, "CmdOrCtrl+Shift+Space", [{ key: " ", metaKey: true, shiftKey: true }]],
    ["Super+Shift+space bar on Linux as Super+Shift+Space", linuxAgent, "Super+Shift+Space", [{ key: "Super" }, { key: "Shift", shiftKey: true }, { key: " ", shiftKey: true }]],
    ["the space bar alone", linuxAgent, "Space", [{ key: " " }]],
    ["Escape", linuxAgent, "Escape", [{ key: "Escape" }]],
  ])("captures %s", async (_, agent, hotkey, keys) => {
    vi.spyOn(navigator, "userAgent", "get").mockReturnValue(agent);
    await openAt("Hotkey");
    await press(agent === macAgent ? "⌘ ⇧ Space" : "Ctrl + Shift + Space");
    expect(screen.getByRole("button", { name: "Press keys..." })).toBeTruthy();
    for (const key of keys.slice(0, -1)) await pressKey(key);
    expect(screen.getByRole("button", { name: "Press keys..." })).toBeTruthy();
    expect(backend.bridge.callsOf("update_hotkey")).toHaveLength(0);
    await pressKey(keys.at(-1)!);
    expect(backend.settings.hotkey).toBe(hotkey);
    expect(logFrom(`set_setting hotkey=${hotkey}`).slice(0, 2)).toEqual([`set_setting hotkey=${hotkey}`, `update_hotkey ${hotkey}`]);
  });

  it("puts back a hotkey the shell refuses, shows why, and the done step names the one in force", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    backend.bridge.handle("update_hotkey", (args) => {
      if (args.newHotkey === "CmdOrCtrl+Shift+K") throw { message: "Invalid dictate hotkey: CmdOrCtrl+Shift+K" };
      return null;
    });
    await openAt("Hotkey");
    await press("Ctrl + Shift + Space");
    await pressKey({ key: "k", ctrlKey: true, shiftKey: true });
    expect(screen.getByRole("button", { name: "Ctrl + Shift + Space" })).toBeTruthy();
    expect(screen.getByText("Invalid dictate hotkey: CmdOrCtrl+Shift+K")).toBeTruthy();
    expect(logFrom("set_setting hotkey=CmdOrCtrl+Shift+K")).toEqual([
      "set_setting hotkey=CmdOrCtrl+Shift+K",
      "update_hotkey CmdOrCtrl+Shift+K",
      "set_setting hotkey=CmdOrCtrl+Shift+Space",
      "update_hotkey CmdOrCtrl+Shift+Space",
    ]);
    await walkOnboarding({ until: "You're all set!" });
    expect(screen.getByText("Press Ctrl + Shift + Space to start recording")).toBeTruthy();
  });

  it("writes nothing when the step is left while a capture waits", async () => {
    await openAt("Hotkey");
    await press("Ctrl + Shift + Space");
    await press("Next");
    await pressKey({ key: "k", ctrlKey: true });
    expect(stepHeading()).toBe("Voice input language");
    expect(backend.bridge.callsOf("update_hotkey")).toHaveLength(0);
    expect(backend.settings.hotkey).toBeUndefined();
    // The hotkeys, off while the capture waited, are on again.
    expect(backend.bridge.commands().filter((command) => command.endsWith("hotkey_capture"))).toEqual([
      "begin_hotkey_capture",
      "end_hotkey_capture",
    ]);
  });
});

describe("input language step", () => {
  it.each(["de", "auto"])("asks for a language even when %s is stored, and offers no automatic detection", async (stored) => {
    backend.settings.language = stored;
    await openAt("Voice input language");
    const select = screen.getByRole("combobox") as HTMLSelectElement;
    expect(select.value).toBe("");
    expect(select.selectedOptions[0].text).toBe("Select your language…");
    expect([...select.options].some((option) => option.value === "auto")).toBe(false);
    const next = screen.getByRole("button", { name: "Next" }) as HTMLButtonElement;
    expect(next.disabled).toBe(true);
    expect(next.className).toContain("disabled:opacity-40");
    fireEvent.click(next);
    await advance();
    expect(stepHeading()).toBe("Voice input language");

    fireEvent.change(select, { target: { value: "ja" } });
    await press("Next");
    expect(backend.settings.language).toBe("ja");
    expect(stepHeading()).toBe("You're all set!");
  });
});
