import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { changeLanguage, currentLanguage } from "@shared/i18n";
import { settle } from "@shared/testing/settle";
import { installFakeBackend, type FakeBackend } from "../testing/fakeBackend";
import { hotkeyFromKeyPress, hotkeyKeyLabel, type HotkeyKind, type KeyPress } from "../hotkeys/hotkeys";
import { SettingsTab } from "./SettingsTab";

let backend: FakeBackend;

const linuxAgent = "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/60.5 Safari/605.1.15";
const macAgent = "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko)";

beforeEach(() => {
  backend = installFakeBackend({
    hotkey: "CmdOrCtrl+Shift+Space",
    paste_hotkey: "Control+Shift+L",
    language: "auto",
    interface_language: "en",
    audio_device: "default",
    auth_token: "tok",
  });
  changeLanguage("en");
});

async function openTab() {
  const view = render(<SettingsTab />);
  await screen.findByText("Keyboard Shortcut");
  await settle();
  return view;
}

const press = (key: string, held: Partial<KeyPress> = {}): KeyPress => ({
  key,
  metaKey: false,
  ctrlKey: false,
  altKey: false,
  shiftKey: false,
  ...held,
});

describe("hotkey texts", () => {
  // On a Mac the Command key is held as metaKey; elsewhere metaKey stands for the Super key.
  it.each<[string, string, string, string, KeyPress]>([
    ["Control+Shift+K", "CmdOrCtrl+Shift+K", "CmdOrCtrl+Shift+K", "Control+Shift+K", press("k", { ctrlKey: true, shiftKey: true })],
    ["Command/Super+K", "CmdOrCtrl+K", "Super+K", "Super+K", press("k", { metaKey: true })],
    ["Command/Super+Control+K", "CmdOrCtrl+K", "CmdOrCtrl+Super+K", "Control+Super+K", press("k", { metaKey: true, ctrlKey: true })],
    [
      "all four modifiers",
      "CmdOrCtrl+Alt+Shift+ArrowUp",
      "CmdOrCtrl+Super+Alt+Shift+ArrowUp",
      "Control+Super+Alt+Shift+ArrowUp",
      press("ArrowUp", { metaKey: true, ctrlKey: true, altKey: true, shiftKey: true }),
    ],
    ["Command/Super+Option/Alt+Space", "CmdOrCtrl+Alt+Space", "Super+Alt+Space", "Super+Alt+Space", press(" ", { metaKey: true, altKey: true })],
    ["the space bar", "Space", "Space", "Space", press(" ")],
    ["Shift+a", "Shift+A", "Shift+A", "Shift+A", press("a", { shiftKey: true })],
    ["Escape", "Escape", "Escape", "Escape", press("Escape")],
    ["Backspace", "Backspace", "Backspace", "Backspace", press("Backspace")],
    ["F5", "F5", "F5", "F5", press("F5")],
    // Only an ASCII letter is upper-cased: "ß" would become "SS" (no key) and "ı" the I of another key.
    ["é", "é", "é", "é", press("é")],
    ["Control+ß", "CmdOrCtrl+ß", "CmdOrCtrl+ß", "Control+ß", press("ß", { ctrlKey: true })],
    ["Control+ı (Turkish)", "CmdOrCtrl+ı", "CmdOrCtrl+ı", "Control+ı", press("ı", { ctrlKey: true })],
    ["Control+i (Turkish)", "CmdOrCtrl+I", "CmdOrCtrl+I", "Control+I", press("i", { ctrlKey: true })],
    ["Shift+Ä", "Shift+Ä", "Shift+Ä", "Shift+Ä", press("Ä", { shiftKey: true })],
    ["the + key", "CmdOrCtrl++", "CmdOrCtrl++", "Control++", press("+", { ctrlKey: true })],
    // A character that is no letter carries the Shift that typed it.
    ["Control+Shift and the + key", "CmdOrCtrl++", "CmdOrCtrl++", "Control++", press("+", { ctrlKey: true, shiftKey: true })],
    ["Control+Shift+@", "CmdOrCtrl+@", "CmdOrCtrl+@", "Control+@", press("@", { ctrlKey: true, shiftKey: true })],
    ["Alt+Shift+!", "Alt+!", "Alt+!", "Alt+!", press("!", { altKey: true, shiftKey: true })],
    ["Shift+ß", "ß", "ß", "ß", press("ß", { shiftKey: true })],
    ["Control+Shift+Я", "CmdOrCtrl+Shift+Я", "CmdOrCtrl+Shift+Я", "Control+Shift+Я", press("Я", { ctrlKey: true, shiftKey: true })],
    ["Control+Shift+Space", "CmdOrCtrl+Shift+Space", "CmdOrCtrl+Shift+Space", "Control+Shift+Space", press(" ", { ctrlKey: true, shiftKey: true })],
    ["Shift+Tab", "Shift+Tab", "Shift+Tab", "Shift+Tab", press("Tab", { shiftKey: true })],
    // Its lower case is two characters: no letter, and its Shift typed it.
    ["Control+Shift+İ (Turkish)", "CmdOrCtrl+İ", "CmdOrCtrl+İ", "Control+İ", press("İ", { ctrlKey: true, shiftKey: true })],
    ["Control+Shift+I (Turkish, the key of ı)", "CmdOrCtrl+Shift+I", "CmdOrCtrl+Shift+I", "Control+Shift+I", press("I", { ctrlKey: true, shiftKey: true })],
    // The keypad's keys by their place, whatever Num Lock has them type.
    ["Control and the keypad's 1", "CmdOrCtrl+Numpad1", "CmdOrCtrl+Numpad1", "Control+Numpad1", press("1", { ctrlKey: true, code: "Numpad1", location: 3 })],
    ["Control and the keypad's End", "CmdOrCtrl+Numpad1", "CmdOrCtrl+Numpad1", "Control+Numpad1", press("End", { ctrlKey: true, code: "Numpad1", location: 3 })],
    ["Control+Shift and the keypad's Enter", "CmdOrCtrl+Shift+NumpadEnter", "CmdOrCtrl+Shift+NumpadEnter", "Control+Shift+NumpadEnter", press("Enter", { ctrlKey: true, shiftKey: true, code: "NumpadEnter", location: 3 })],
    ["Control and the keypad's + without a code", "CmdOrCtrl+NumpadAdd", "CmdOrCtrl+NumpadAdd", "Control+NumpadAdd", press("+", { ctrlKey: true, location: 3 })],
    ["Control and the keypad's 7 without a code", "CmdOrCtrl+Numpad7", "CmdOrCtrl+Numpad7", "Control+Numpad7", press("7", { ctrlKey: true, location: 3 })],
    ["Control and the main 1", "CmdOrCtrl+1", "CmdOrCtrl+1", "Control+1", press("1", { ctrlKey: true, code: "Digit1", location: 0 })],
  ])("%s gives %s on a Mac, %s elsewhere, and %s for paste", (_, macDictation, otherDictation, paste, keyPress) => {
    expect(hotkeyFromKeyPress(keyPress, "dictation", true)).toBe(macDictation);
    expect(hotkeyFromKeyPress(keyPress, "dictation", false)).toBe(otherDictation);
    expect(hotkeyFromKeyPress(keyPress, "paste", true)).toBe(paste);
    expect(hotkeyFromKeyPress(keyPress, "paste", false)).toBe(paste);
  });

  it.each(["Meta", "Super", "Control", "Alt", "Shift", "AltGraph"])("a press of %s alone keeps waiting", (key) => {
    for (const mac of [true, false]) {
      expect(hotkeyFromKeyPress(press(key, { metaKey: true, shiftKey: true }), "dictation", mac)).toBeUndefined();
      expect(hotkeyFromKeyPress(press(key), "paste", mac)).toBeUndefined();
    }
  });

  it.each([
    ["CmdOrCtrl", "Cmd", "Ctrl"], ["Cmd", "Cmd", "Super"], ["Meta", "Cmd", "Super"], ["Super", "Cmd", "Super"],
    ["Ctrl", "Ctrl", "Ctrl"], ["Control", "Ctrl", "Ctrl"], ["Shift", "Shift", "Shift"], ["Alt", "Option", "Alt"],
    ["Option", "Option", "Alt"], ["Space", "Space", "Space"], ["Enter", "Enter", "Enter"], ["Return", "Enter", "Enter"],
    ["Tab", "Tab", "Tab"], ["Escape", "Esc", "Esc"], ["Esc", "Esc", "Esc"], ["Backspace", "Backspace", "Backspace"],
    ["Delete", "Delete", "Delete"], ["ArrowUp", "Up", "Up"], ["ArrowDown", "Down", "Down"], ["ArrowLeft", "Left", "Left"],
    ["ArrowRight", "Right", "Right"], ["k", "K", "K"], ["F12", "F12", "F12"], ["constructor", "constructor", "constructor"],
    ["é", "É", "É"], ["ß", "ß", "ß"], ["ı", "ı", "ı"],
  ])("the token %s is labelled %s on a Mac and %s elsewhere", (token, mac, other) => {
    expect(hotkeyKeyLabel(token, true)).toBe(mac);
    expect(hotkeyKeyLabel(token, false)).toBe(other);
  });
});

describe("hotkey controls", () => {
  const control = (name: "Dictating Hotkey" | "Paste Last Dictation") =>
    screen.getByText(name).closest(".justify-between")!.querySelector<HTMLElement>("[role='button']")!;
  const caps = (element: HTMLElement) => [...element.querySelectorAll("kbd")].map((cap) => cap.textContent);
  const isCaptureEdge = (command: string) => command === "begin_hotkey_capture" || command === "end_hotkey_capture";
  /** The hotkey writes and registrations, with the capture's begin and end among them. */
  const captureCommands = () =>
    backend.bridge.calls
      .filter(({ command, args }) => isCaptureEdge(command) || command.startsWith("update_") && command !== "update_tray_language" || (command === "set_setting" && String(args.key).endsWith("hotkey")))
      .map(({ command, args }) => (command === "set_setting" ? `${args.key}=${args.value}` : isCaptureEdge(command) ? command : `${command} ${Object.values(args)[0]}`));
  const hotkeyCommands = () => captureCommands().filter((command) => !isCaptureEdge(command));

  it.each([
    ["a Mac", macAgent, ["Ctrl", "Cmd", "Option", "Shift", "Up"], ["Cmd", "Shift", "Space"]],
    ["Linux", linuxAgent, ["Ctrl", "Super", "Alt", "Shift", "Up"], ["Ctrl", "Shift", "Space"]],
  ])("on %s shows the stored texts as key caps, with the defaults for missing keys", async (_, agent, stored, fallback) => {
    vi.spyOn(navigator, "userAgent", "get").mockReturnValue(agent);
    backend.settings.hotkey = "Control+Super+Alt+Shift+ArrowUp";
    delete (backend.settings as Record<string, string>).paste_hotkey;
    const view = await openTab();
    expect(caps(control("Dictating Hotkey"))).toEqual(stored);
    expect(caps(control("Paste Last Dictation"))).toEqual(["Ctrl", "Shift", "L"]);
    view.unmount();
    delete (backend.settings as Record<string, string>).hotkey;
    await openTab();
    expect(caps(control("Dictating Hotkey"))).toEqual(fallback);
  });

  it("shows an empty hotkey as switched off, with no clear button", async () => {
    backend.settings.hotkey = "";
    await openTab();
    const dictation = control("Dictating Hotkey");
    expect(dictation.textContent).toBe("Click to set a shortcut");
    expect(within(dictation).queryByRole("button", { name: "Disable this shortcut" })).toBeNull();
  });

  it.each<[HotkeyKind, string, KeyPress, string[]]>([
    ["dictation", "Dictating Hotkey", press("k", { ctrlKey: true, shiftKey: true }), ["hotkey=CmdOrCtrl+Shift+K", "update_hotkey CmdOrCtrl+Shift+K"]],
    ["paste", "Paste Last Dictation", press("k", { metaKey: true, ctrlKey: true }), ["paste_hotkey=Control+Super+K", "update_paste_hotkey Control+Super+K"]],
  ])("captures the %s hotkey: modifiers alone wait, the next key is written and registered", async (_, name, keyPress, expected) => {
    await openTab();
    fireEvent.click(control(name as "Dictating Hotkey"));
    await settle();
    expect(control(name as "Dictating Hotkey").textContent).toBe("Press keys...");
    fireEvent.keyDown(window, { key: "Meta", metaKey: true });
    fireEvent.keyDown(window, { key: "Shift", metaKey: true, shiftKey: true });
    fireEvent.keyDown(window, { key: "AltGraph", metaKey: true, shiftKey: true });
    await settle();
    expect(hotkeyCommands()).toEqual([]);
    const event = new KeyboardEvent("keydown", { ...keyPress, cancelable: true });
    act(() => void window.dispatchEvent(event));
    await settle();
    expect(event.defaultPrevented).toBe(true);
    expect(hotkeyCommands()).toEqual(expected);
    expect(control(name as "Dictating Hotkey").textContent).not.toBe("Press keys...");
    fireEvent.keyDown(window, { key: "x" });
    await settle();
    expect(hotkeyCommands()).toEqual(expected);
  });

  it.each([
    ["ß", "CmdOrCtrl+ß", ["Ctrl", "ß"]],
    ["ı", "CmdOrCtrl+ı", ["Ctrl", "ı"]],
  ])("writes and registers Control+%s as typed, and shows it so", async (key, text, shown) => {
    await openTab();
    fireEvent.click(control("Dictating Hotkey"));
    await settle();
    fireEvent.keyDown(window, { key, ctrlKey: true });
    await settle();
    expect(hotkeyCommands()).toEqual([`hotkey=${text}`, `update_hotkey ${text}`]);
    expect(caps(control("Dictating Hotkey"))).toEqual(shown);
  });

  it("sends the registration right after the write, without waiting for it", async () => {
    const write = backend.bridge.hold("set_setting");
    await openTab();
    fireEvent.click(control("Dictating Hotkey"));
    await settle();
    fireEvent.keyDown(window, { key: "Escape" });
    await settle();
    expect(hotkeyCommands()).toEqual(["hotkey=Escape", "update_hotkey Escape"]);
    await act(async () => write.resolve());
  });

  it("with both controls armed, one key press ends both, each in its own vocabulary", async () => {
    vi.spyOn(navigator, "userAgent", "get").mockReturnValue(macAgent);
    await openTab();
    fireEvent.click(control("Dictating Hotkey"));
    fireEvent.click(control("Paste Last Dictation"));
    await settle();
    fireEvent.keyDown(window, { key: "j", metaKey: true });
    await settle();
    expect(hotkeyCommands()).toEqual(["hotkey=CmdOrCtrl+J", "update_hotkey CmdOrCtrl+J", "paste_hotkey=Super+J", "update_paste_hotkey Super+J"]);
    // The hotkeys were off once for both, and are on again.
    expect(captureCommands()).toEqual([
      "begin_hotkey_capture",
      "hotkey=CmdOrCtrl+J",
      "update_hotkey CmdOrCtrl+J",
      "end_hotkey_capture",
      "paste_hotkey=Super+J",
      "update_paste_hotkey Super+J",
    ]);
  });

  it("arms a capture only once the shell has let go of the hotkeys, and gives them back before the captured one is stored", async () => {
    const letGo = backend.bridge.hold("begin_hotkey_capture");
    await openTab();
    fireEvent.click(control("Paste Last Dictation"));
    await settle();
    // Until the shell answers, the hotkeys' grabs take the keys: nothing here is the user's.
    expect(control("Paste Last Dictation").textContent).not.toBe("Press keys...");
    fireEvent.keyDown(window, { key: "V", ctrlKey: true });
    await settle();
    expect(captureCommands()).toEqual(["begin_hotkey_capture"]);
    letGo.resolve();
    await settle();
    expect(control("Paste Last Dictation").textContent).toBe("Press keys...");
    fireEvent.keyDown(window, { key: "L", ctrlKey: true, shiftKey: true });
    await settle();
    expect(captureCommands()).toEqual([
      "begin_hotkey_capture",
      "end_hotkey_capture",
      "paste_hotkey=Control+Shift+L",
      "update_paste_hotkey Control+Shift+L",
    ]);
  });

  // The shell says so when the user leaves the window: it lost the keyboard
  // focus, or is no longer shown (the page hears nothing of some of these).
  const leaveWindow = () => act(() => backend.bridge.emit("hotkey:capture-ended"));
  it.each<[string, (view: ReturnType<typeof render>) => void]>([
    ["the tab goes away", (view) => view.unmount()],
    ["the user leaves the window", () => leaveWindow()],
  ])("gives the hotkeys back and writes nothing when %s while captures wait", async (_, leave) => {
    const view = await openTab();
    fireEvent.click(control("Dictating Hotkey"));
    fireEvent.click(control("Paste Last Dictation"));
    await settle();
    leave(view);
    await settle();
    if (screen.queryByText("Dictating Hotkey") === null) await openTab();
    expect(control("Dictating Hotkey").textContent).not.toBe("Press keys...");
    expect(control("Paste Last Dictation").textContent).not.toBe("Press keys...");
    fireEvent.keyDown(window, { key: "k", ctrlKey: true });
    await settle();
    expect(captureCommands()).toEqual(["begin_hotkey_capture", "end_hotkey_capture"]);
    // The next capture works as the first.
    fireEvent.click(control("Dictating Hotkey"));
    await settle();
    fireEvent.keyDown(window, { key: "j", ctrlKey: true });
    await settle();
    expect(hotkeyCommands()).toEqual(["hotkey=CmdOrCtrl+J", "update_hotkey CmdOrCtrl+J"]);
  });

  it.each<[string, (view: ReturnType<typeof render>) => void]>([
    ["the tab goes away", (view) => view.unmount()],
    ["the user leaves the window", () => leaveWindow()],
  ])("never arms a capture when %s before the shell has let go of the hotkeys", async (_, leave) => {
    const letGo = backend.bridge.hold("begin_hotkey_capture");
    const view = await openTab();
    const listening = backend.bridge.hold("plugin:event|listen");
    fireEvent.click(control("Dictating Hotkey"));
    await settle();
    // The page listens for the shell's word before it asks for the keys.
    expect(captureCommands()).toEqual([]);
    listening.resolve(1000);
    await settle();
    expect(captureCommands()).toEqual(["begin_hotkey_capture"]);
    leave(view);
    letGo.resolve();
    await settle();
    fireEvent.keyDown(window, { key: "k", ctrlKey: true });
    await settle();
    expect(captureCommands()).toEqual(["begin_hotkey_capture", "end_hotkey_capture"]);
  });

  // Both hotkeys captured on Linux from these key-downs: each is stored and
  // registered as `text` (the paste hotkey with Control for CmdOrCtrl).
  async function captureBothOnLinux(presses: KeyboardEventInit[], text: string) {
    vi.spyOn(navigator, "userAgent", "get").mockReturnValue(linuxAgent);
    await openTab();
    fireEvent.click(control("Dictating Hotkey"));
    fireEvent.click(control("Paste Last Dictation"));
    await settle();
    for (const init of presses) fireEvent.keyDown(window, init);
    await settle();
    const paste = text.replace("CmdOrCtrl", "Control");
    expect(hotkeyCommands()).toEqual([`hotkey=${text}`, `update_hotkey ${text}`, `paste_hotkey=${paste}`, `update_paste_hotkey ${paste}`]);
  }

  it.each<[string, KeyboardEventInit[], string]>([
    ["Super, then K", [{ key: "Super" }, { key: "k" }], "Super+K"],
    ["Control, Super, then K", [{ key: "Control", ctrlKey: true }, { key: "Super", ctrlKey: true }, { key: "k", ctrlKey: true }], "CmdOrCtrl+Super+K"],
  ])("on Linux takes the Super key that WebKitGTK reports only by its own press: %s", async (_, presses, text) => {
    await captureBothOnLinux(presses, text);
    expect(caps(control("Dictating Hotkey"))).toEqual(text.split("+").map((token) => ({ CmdOrCtrl: "Ctrl" })[token] ?? token));
  });

  // The key-downs WebKitGTK gives the page for these keys pressed through
  // XTEST under each layout (Xvfb's keyboard: a pc105 with the extra key
  // beside the left Shift), in order.
  const control_ = { key: "Control", ctrlKey: true };
  const shift_ = { key: "Shift", ctrlKey: true, shiftKey: true };
  const altGr_ = { key: "AltGraph", ctrlKey: true };
  it.each<[string, KeyboardEventInit[], string]>([
    ["us: Ctrl+Shift+comma", [control_, shift_, { key: "<", ctrlKey: true, shiftKey: true }], "CmdOrCtrl+<"],
    ["us: Ctrl and the extra key", [control_, { key: "<", ctrlKey: true }], "CmdOrCtrl+<"],
    ["us: Ctrl+Shift and the extra key", [control_, shift_, { key: ">", ctrlKey: true, shiftKey: true }], "CmdOrCtrl+>"],
    ["us: Ctrl+Shift+2", [control_, shift_, { key: "@", ctrlKey: true, shiftKey: true }], "CmdOrCtrl+@"],
    ["us: Ctrl+Shift+K", [control_, shift_, { key: "K", ctrlKey: true, shiftKey: true }], "CmdOrCtrl+Shift+K"],
    ["de: Ctrl+AltGr+Q", [control_, altGr_, { key: "@", ctrlKey: true }], "CmdOrCtrl+@"],
    ["de: Ctrl+Shift+7", [control_, shift_, { key: "/", ctrlKey: true, shiftKey: true }], "CmdOrCtrl+/"],
    ["de: Ctrl+Shift+Ö", [control_, shift_, { key: "Ö", ctrlKey: true, shiftKey: true }], "CmdOrCtrl+Shift+Ö"],
    ["fr: Ctrl+Shift and the key of & and 1", [control_, shift_, { key: "1", ctrlKey: true, shiftKey: true }], "CmdOrCtrl+1"],
    ["fr: Ctrl+A", [control_, { key: "a", ctrlKey: true }], "CmdOrCtrl+A"],
    ["fr: Ctrl+AltGr+à", [control_, altGr_, { key: "@", ctrlKey: true }], "CmdOrCtrl+@"],
  ])("on Linux writes the character typed, a letter with its Shift: %s", async (_, presses, text) => {
    await captureBothOnLinux(presses, text);
  });

  it("on Linux forgets a Super key let go, or held while the window lost the focus", async () => {
    vi.spyOn(navigator, "userAgent", "get").mockReturnValue(linuxAgent);
    await openTab();
    for (const letGo of [() => fireEvent.keyUp(window, { key: "Super" }), () => fireEvent.blur(window)]) {
      fireEvent.click(control("Dictating Hotkey"));
      await settle();
      fireEvent.keyDown(window, { key: "Super" });
      letGo();
      fireEvent.keyDown(window, { key: "k", ctrlKey: true });
      await settle();
    }
    expect(backend.bridge.callsOf("update_hotkey").map((call) => call.args.newHotkey)).toEqual(["CmdOrCtrl+K", "CmdOrCtrl+K"]);
  });

  it.each([
    ["Enter", "Enter"],
    ["Space", " "],
  ])("does not take the %s that started the capture from the keyboard as the hotkey", async (_, key) => {
    await openTab();
    const dictation = control("Dictating Hotkey");
    dictation.focus();
    fireEvent.keyDown(dictation, { key });
    fireEvent.keyDown(window, { key, repeat: true });
    await settle();
    expect(dictation.textContent).toBe("Press keys...");
    expect(hotkeyCommands()).toEqual([]);
    fireEvent.keyDown(window, { key });
    await settle();
    expect(hotkeyCommands()).toEqual([
      `hotkey=${key === " " ? "Space" : key}`,
      `update_hotkey ${key === " " ? "Space" : key}`,
    ]);
  });

  it.each<[HotkeyKind, string, string, string]>([
    ["dictation", "Dictating Hotkey", "update_hotkey", "CmdOrCtrl+Shift+Space"],
    ["paste", "Paste Last Dictation", "update_paste_hotkey", "Control+Shift+L"],
  ])("writes the previous %s hotkey back when the shell refuses the new one, and shows why", async (kind, name, command, previous) => {
    const logged = vi.spyOn(console, "error").mockImplementation(() => {});
    // A dead key names no key the hotkey service knows.
    backend.bridge.handle(command, (args) => {
      const text = Object.values(args)[0];
      if (text === "Dead") throw { message: `Invalid ${kind === "dictation" ? "dictate" : "paste"} hotkey: Dead` };
      return null;
    });
    await openTab();
    fireEvent.click(control(name as "Dictating Hotkey"));
    await settle();
    fireEvent.keyDown(window, { key: "Dead" });
    await settle();
    const key = kind === "dictation" ? "hotkey" : "paste_hotkey";
    expect(hotkeyCommands()).toEqual([`${key}=Dead`, `${command} Dead`, `${key}=${previous}`, `${command} ${previous}`]);
    expect(backend.settings[key]).toBe(previous);
    expect(screen.getByText(`Invalid ${kind === "dictation" ? "dictate" : "paste"} hotkey: Dead`)).toBeTruthy();
    expect(logged).toHaveBeenCalled();
    expect(caps(control(name as "Dictating Hotkey")).join("+")).toBe(previous.replace("CmdOrCtrl", "Ctrl").replace("Control", "Ctrl"));
  });

  it("clears a hotkey: the empty text written and registered, the clear button not starting a capture", async () => {
    await openTab();
    fireEvent.click(within(control("Paste Last Dictation")).getByRole("button", { name: "Disable this shortcut" }));
    await settle();
    expect(hotkeyCommands()).toEqual(["paste_hotkey=", "update_paste_hotkey "]);
    expect(control("Paste Last Dictation").textContent).toBe("Click to set a shortcut");
  });

  // With Caps Lock on, a key types what Caps Lock makes of its character:
  // the backend tells which key that was, and the capture keeps that key.
  it.each<[string, KeyboardEventInit, string | null | "fails", string, unknown[]]>([
    ["tr: Control and the key of ı", { key: "I", code: "KeyI", ctrlKey: true }, "ı", "CmdOrCtrl+ı", [{ code: "KeyI", key: "I", shift: false }]],
    ["tr: Control+Shift and the key of ı", { key: "ı", code: "KeyI", ctrlKey: true, shiftKey: true }, "I", "CmdOrCtrl+Shift+I", [{ code: "KeyI", key: "ı", shift: true }]],
    ["el: Control and the key of ς", { key: "Σ", code: "KeyW", ctrlKey: true }, "ς", "CmdOrCtrl+ς", [{ code: "KeyW", key: "Σ", shift: false }]],
    ["us: Control+A", { key: "A", code: "KeyA", ctrlKey: true }, "a", "CmdOrCtrl+A", [{ code: "KeyA", key: "A", shift: false }]],
    // The backend cannot tell: the key as it came.
    ["tr: Control and the key of ı, no answer", { key: "I", code: "KeyI", ctrlKey: true }, null, "CmdOrCtrl+I", [{ code: "KeyI", key: "I", shift: false }]],
    ["tr: Control and the key of ı, a refusal", { key: "I", code: "KeyI", ctrlKey: true }, "fails", "CmdOrCtrl+I", [{ code: "KeyI", key: "I", shift: false }]],
    // Nothing to ask about: a named key, a keypad key.
    ["Control+F5", { key: "F5", code: "F5", ctrlKey: true }, "x", "CmdOrCtrl+F5", []],
    ["Control and the keypad's 1", { key: "1", code: "Numpad1", location: 3, ctrlKey: true }, "x", "CmdOrCtrl+Numpad1", []],
  ])("with Caps Lock on keeps the key pressed: %s", async (_, init, answer, text, asked) => {
    backend.bridge.handle("key_without_caps_lock", () => {
      if (answer === "fails") throw { message: "no keyboard" };
      return answer;
    });
    await openTab();
    fireEvent.click(control("Dictating Hotkey"));
    await settle();
    fireEvent.keyDown(window, { ...init, modifierCapsLock: true });
    await settle();
    expect(hotkeyCommands()).toEqual([`hotkey=${text}`, `update_hotkey ${text}`]);
    expect(backend.bridge.callsOf("key_without_caps_lock").map((call) => call.args)).toEqual(asked);
  });

  it("with Caps Lock off asks nothing", async () => {
    await openTab();
    fireEvent.click(control("Dictating Hotkey"));
    await settle();
    fireEvent.keyDown(window, { key: "ı", code: "KeyI", ctrlKey: true });
    await settle();
    expect(hotkeyCommands()).toEqual(["hotkey=CmdOrCtrl+ı", "update_hotkey CmdOrCtrl+ı"]);
    expect(backend.bridge.callsOf("key_without_caps_lock")).toEqual([]);
  });

  it("writes nothing when the tab goes away while a capture waits", async () => {
    const view = await openTab();
    fireEvent.click(control("Dictating Hotkey"));
    await settle();
    view.unmount();
    fireEvent.keyDown(window, { key: "k", ctrlKey: true });
    await settle();
    expect(hotkeyCommands()).toEqual([]);
  });

  it("is disabled while a write runs, and a second click while capturing does nothing", async () => {
    await openTab();
    const write = backend.bridge.hold("set_setting");
    fireEvent.change(screen.getByRole("combobox", { name: "Input Device" }), { target: { value: "USB Microphone" } });
    await settle();
    expect(control("Dictating Hotkey").getAttribute("aria-disabled")).toBe("true");
    fireEvent.click(control("Dictating Hotkey"));
    await settle();
    expect(control("Dictating Hotkey").textContent).not.toBe("Press keys...");
    await act(async () => write.resolve());
    expect(control("Dictating Hotkey").getAttribute("aria-disabled")).toBeNull();
  });
});

describe("settings tab", () => {
  it("shows Loading... until the settings arrive, and stays there when they cannot be read", async () => {
    backend.bridge.handle("get_settings", () => {
      throw { message: "database is locked" };
    });
    render(<SettingsTab />);
    await settle();
    expect(screen.getByText("Loading...")).toBeTruthy();
  });

  it("writes a speech language and shows it once stored; a failed write keeps the old value", async () => {
    await openTab();
    const select = screen.getAllByRole("combobox")[0] as HTMLSelectElement;
    expect(select.value).toBe("");
    fireEvent.change(select, { target: { value: "de" } });
    await settle();
    expect(backend.settings.language).toBe("de");
    expect(select.value).toBe("de");
    backend.bridge.handle("set_setting", () => {
      throw { message: "database is locked" };
    });
    fireEvent.change(select, { target: { value: "fr" } });
    await settle();
    expect(select.value).toBe("de");
    expect((select as HTMLSelectElement).disabled).toBe(false);
  });

  it("switches the interface language at once and stores it", async () => {
    await openTab();
    const select = screen.getByRole("combobox", { name: "Interface Language" }) as HTMLSelectElement;
    expect([...select.options].map((option) => option.value)).toEqual(["en", "es", "fr", "de", "ja", "ko", "zh-CN", "zh-TW"]);
    fireEvent.change(select, { target: { value: "de" } });
    expect(currentLanguage()).toBe("de");
    await settle();
    expect(backend.settings.interface_language).toBe("de");
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Einstellungen");
  });

  it.each([
    ["an unknown interface language", { interface_language: "pt-BR" }, "Interface Language", "en"],
    ["a device not in the list", { audio_device: "Gone Mic" }, "Input Device", "default"],
  ])("shows the first option for %s, and writes nothing", async (_, stored, name, value) => {
    Object.assign(backend.settings, stored);
    await openTab();
    expect((screen.getByRole("combobox", { name }) as HTMLSelectElement).value).toBe(value);
    expect(backend.bridge.callsOf("set_setting")).toHaveLength(0);
  });

  it("offers System Default and the listed devices, or System Default alone when listing fails", async () => {
    await openTab();
    const names = () => [...(screen.getByRole("combobox", { name: "Input Device" }) as HTMLSelectElement).options].map((o) => o.text);
    expect(names()).toEqual(["System Default", "USB Microphone", "Built-in Microphone"]);
    fireEvent.change(screen.getByRole("combobox", { name: "Input Device" }), { target: { value: "USB Microphone" } });
    await settle();
    expect(backend.settings.audio_device).toBe("USB Microphone");
    cleanup();
    vi.spyOn(console, "error").mockImplementation(() => {});
    backend.bridge.handle("list_audio_devices", () => {
      throw { message: "no audio host" };
    });
    await openTab();
    expect(names()).toEqual(["System Default"]);
  });

  it("warns only when the sign-in has been read and nobody is signed in", async () => {
    await openTab();
    expect(screen.queryByText(/Sign in required/)).toBeNull();
    cleanup();
    backend.settings.auth_token = "";
    await openTab();
    expect(screen.getByText(/Sign in required/)).toBeTruthy();
  });

  it.each([
    ["authorized", true, "✓ Allowed", "✓ Allowed"],
    ["not_determined", undefined, "✓ Allowed", "✓ Allowed"],
    ["denied", false, "Grant →", "Grant →"],
    ["reject", "reject", "✓ Allowed", "✓ Allowed"],
  ])("a microphone answer %s and an accessibility answer %s show %s and %s", async (mic, ax, micShown, axShown) => {
    backend.bridge.handle("check_microphone_permission", () => {
      if (mic === "reject") throw { message: "x" };
      return mic;
    });
    backend.bridge.handle("check_accessibility_permission", () => {
      if (ax === "reject") throw { message: "x" };
      return ax ?? null;
    });
    await openTab();
    const row = (title: string) => screen.getByText(title).closest(".justify-between") as HTMLElement;
    expect(within(row("Allow Microphone Access")).getByText(micShown)).toBeTruthy();
    expect(within(row("Allow Accessibility Access")).getByText(axShown)).toBeTruthy();
    fireEvent.click(row("Allow Microphone Access"));
    fireEvent.click(row("Allow Accessibility Access"));
    await settle();
    const opened = backend.bridge.commands().filter((command) => command.startsWith("open_"));
    expect(opened).toEqual(micShown === "Grant →" ? ["open_microphone_settings", "open_accessibility_settings"] : []);
  });

  it("checks the permissions again on window focus and on accessibility:reset-needed, until the tab goes away", async () => {
    const view = await openTab();
    const checks = () => backend.bridge.callsOf("check_accessibility_permission").length;
    expect(checks()).toBe(1);
    backend.bridge.handle("check_accessibility_permission", () => false);
    await act(async () => void window.dispatchEvent(new Event("focus")));
    expect(checks()).toBe(2);
    expect(screen.getAllByText("Grant →")).toHaveLength(1);
    await act(async () => backend.bridge.emit("accessibility:reset-needed"));
    expect(checks()).toBe(3);
    view.unmount();
    await settle();
    window.dispatchEvent(new Event("focus"));
    backend.bridge.emit("accessibility:reset-needed");
    await settle();
    expect(checks()).toBe(3);
  });

  it.each([
    ["off, turned on", false, "plugin:autostart|enable"],
    ["on, turned off", true, "plugin:autostart|disable"],
  ])("launch at login %s; a refusal puts the switch back and is logged", async (_, enabled, command) => {
    const logged = vi.spyOn(console, "error").mockImplementation(() => {});
    backend.bridge.handle("plugin:autostart|is_enabled", () => enabled);
    await openTab();
    const toggle = screen.getByRole("switch");
    expect(toggle.getAttribute("aria-checked")).toBe(String(enabled));
    fireEvent.click(toggle);
    await settle();
    expect(toggle.getAttribute("aria-checked")).toBe(String(!enabled));
    expect(backend.bridge.commands()).toContain(command);
    backend.bridge.handle(enabled ? "plugin:autostart|enable" : "plugin:autostart|disable", () => {
      throw "login items unavailable";
    });
    fireEvent.click(toggle);
    expect(toggle.getAttribute("aria-checked")).toBe(String(enabled));
    await settle();
    expect(toggle.getAttribute("aria-checked")).toBe(String(!enabled));
    expect(logged).toHaveBeenCalledWith("toggle autostart failed:", "login items unavailable");
  });

  it.each([
    ["off", () => false],
    ["on", () => true],
    ["a failure", () => Promise.reject("unavailable")],
  ])("keeps a click on launch at login made before the first query answered (%s)", async (_, answer) => {
    const query = backend.bridge.hold("plugin:autostart|is_enabled");
    await openTab();
    const toggle = screen.getByRole("switch");
    fireEvent.click(toggle);
    await settle();
    expect(backend.bridge.commands()).toContain("plugin:autostart|enable");
    expect(toggle.getAttribute("aria-checked")).toBe("true");
    await act(async () => query.resolve(answer()));
    await settle();
    expect(toggle.getAttribute("aria-checked")).toBe("true");
  });

  it("puts launch at login back after a refusal only when no later click has moved it", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    let refuseFirst!: () => void;
    const first = new Promise((_, reject) => (refuseFirst = () => reject("login items unavailable")));
    let enables = 0;
    backend.bridge.handle("plugin:autostart|enable", () => (++enables === 1 ? first : null));
    await openTab();
    const toggle = screen.getByRole("switch");
    for (const _ of [1, 2, 3]) fireEvent.click(toggle);
    await settle();
    expect(toggle.getAttribute("aria-checked")).toBe("true");
    await act(async () => refuseFirst());
    expect(toggle.getAttribute("aria-checked")).toBe("true");
    expect(backend.bridge.commands().filter((command) => command.startsWith("plugin:autostart|"))).toEqual([
      "plugin:autostart|is_enabled",
      "plugin:autostart|enable",
      "plugin:autostart|disable",
      "plugin:autostart|enable",
    ]);
  });

  it("shows launch at login off when the service cannot be asked", async () => {
    backend.bridge.handle("plugin:autostart|is_enabled", () => {
      throw "unavailable";
    });
    await openTab();
    expect(screen.getByRole("switch").getAttribute("aria-checked")).toBe("false");
  });
});
