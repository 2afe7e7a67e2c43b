import { act, fireEvent, render, renderHook, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, type FakeBridge } from "@shared/bridge/fake";
import { settle } from "@shared/testing/settle";
import { DictationControls } from "./DictationControls";
import { LanguagePicker } from "./LanguagePicker";
import { presetLabelKey } from "./presets";
import { allTargets, popularTargets, shortCode } from "./targets";
import { useDictationChoices } from "./useDictationChoices";

let bridge: FakeBridge;
beforeEach(() => {
  bridge = installFakeBridge({ windowLabel: "recorder" });
  bridge.handle("get_settings", () => ({}));
  bridge.handle("set_setting", () => null);
});

describe("translation targets", () => {
  it("name the twelve popular targets in their own script", () => {
    expect(popularTargets.map((target) => target.value)).toEqual([
      "English", "简体中文", "繁体中文", "日本語", "한국어", "Español",
      "Français", "Deutsch", "Português", "Tiếng Việt", "हिन्दी", "العربية",
    ]);
    expect(popularTargets.every((target) => target.label === target.value)).toBe(true);
  });

  it("list 99 others by English name, in order, none of them popular", () => {
    const values = allTargets.map((target) => target.value);
    expect(values).toHaveLength(99);
    expect([...values].sort()).toEqual(values);
    expect(values).not.toContain("English");
    expect(values.filter((value) => popularTargets.some((target) => target.value === value))).toEqual([]);
    const label = (value: string) => allTargets.find((target) => target.value === value)?.label;
    expect(
      ["German", "Spanish", "Japanese", "Chinese Simplified", "Chinese Traditional", "Cantonese"].map(label),
    ).toEqual([
      "German / Deutsch", "Spanish / Español", "Japanese / 日本語",
      "Chinese Simplified / 简体中文", "Chinese Traditional / 繁体中文", "Cantonese / 粵語",
    ]);
    expect(allTargets.filter((target) => target.label === target.value).map((target) => target.value)).toEqual([
      "Afrikaans", "Hausa", "Lingala", "Malagasy", "Nynorsk", "Occitan", "Tagalog",
    ]);
  });

  it.each([
    ["English", "EN"],
    ["简体中文", "中"],
    ["繁体中文", "繁"],
    ["日本語", "日"],
    ["한국어", "한"],
    ["Tiếng Việt", "VI"],
    ["हिन्दी", "HI"],
    ["العربية", "AR"],
    ["Cantonese", "粤"],
    ["Chinese Simplified", "CH"],
    ["German", "GE"],
    ["klingon", "KL"],
    ["𝔸𝔹𝔺", "𝔸𝔹"],
    ["constructor", "CO"],
    ["toString", "TO"],
  ])("the translate button shows %s as %s", (value, code) => {
    expect(shortCode(value)).toBe(code);
  });
});

describe("LanguagePicker", () => {
  function renderPicker(currentValue: string | null = null) {
    const callbacks = { onSelect: vi.fn(), onTurnOff: vi.fn(), onClose: vi.fn() };
    render(
      <div>
        <button type="button">outside</button>
        <LanguagePicker currentValue={currentValue} {...callbacks} />
      </div>,
    );
    return callbacks;
  }

  /** The list as the user reads it: rows (with their mark), separator, headings, notes. */
  function visibleList(): string[] {
    const list = screen.getByText("Don't translate").closest("button")!.parentElement!;
    return [...list.children].map((child) => {
      if (child.getAttribute("role") === "separator") return "---";
      if (child.tagName !== "BUTTON") return `[${child.textContent}]`;
      const [label, mark] = child.querySelectorAll("span");
      return mark ? `${label.textContent} ${mark.textContent}` : label.textContent!;
    });
  }

  function search(text: string) {
    fireEvent.change(screen.getByPlaceholderText("Search language..."), { target: { value: text } });
  }

  it.each([
    ["deutsch", ["[Popular]", "Deutsch", "[All Languages]", "German / Deutsch"]],
    ["  ENG  ", ["[Popular]", "English", "[All Languages]", "Bengali / বাংলা"]],
    [
      "中",
      ["[Popular]", "简体中文", "繁体中文", "[All Languages]", "Chinese Simplified / 简体中文", "Chinese Traditional / 繁体中文"],
    ],
    ["kreyòl", ["[All Languages]", "Haitian Creole / Kreyòl ayisyen"]],
    ["xyz", ["[No matches]"]],
  ])("searching %j shows the matching entries of each list", (text, expected) => {
    renderPicker();
    search(text);
    expect(visibleList()).toEqual(["Don't translate ✓", "---", ...expected]);
  });

  it("shows both lists whole without a search, and marks the chosen target only", () => {
    renderPicker("Deutsch");
    const list = visibleList();
    expect(list).toHaveLength(2 + 1 + 12 + 1 + 99);
    expect(list.filter((line) => line.endsWith("✓"))).toEqual(["Deutsch ✓"]);
  });

  it("marks no row for a stored target found in neither list", () => {
    renderPicker("klingon");
    expect(visibleList().filter((line) => line.endsWith("✓"))).toEqual([]);
  });

  it("focuses the search field, and answers rows, Escape and presses outside", () => {
    const callbacks = renderPicker();
    expect(document.activeElement).toBe(screen.getByPlaceholderText("Search language..."));
    fireEvent.click(screen.getByText("Japanese / 日本語"));
    expect(callbacks.onSelect).toHaveBeenCalledWith("Japanese");
    fireEvent.click(screen.getByText("Don't translate"));
    expect(callbacks.onTurnOff).toHaveBeenCalledTimes(1);
    fireEvent.mouseDown(screen.getByPlaceholderText("Search language..."));
    expect(callbacks.onClose).not.toHaveBeenCalled();
    fireEvent.keyDown(document.body, { key: "Escape" });
    fireEvent.mouseDown(screen.getByText("outside"));
    expect(callbacks.onClose).toHaveBeenCalledTimes(2);
  });
});

describe("useDictationChoices", () => {
  function renderChoices(recording = false) {
    const reported = { presets: [] as string[], targets: [] as (string | null)[] };
    const hook = renderHook(
      ({ recording }) =>
        useDictationChoices({
          recording,
          onPresetChange: (preset) => reported.presets.push(preset),
          onTranslateToChange: (target) => reported.targets.push(target),
        }),
      { initialProps: { recording } },
    );
    return { ...hook, reported };
  }

  it("reports refined and no translation when first drawn", () => {
    const { result, reported } = renderChoices();
    expect(reported).toEqual({ presets: ["refined"], targets: [null] });
    expect(result.current.translateTo).toBeNull();
  });

  it.each([
    [{ translation_target: "none" }, null],
    [{ translation_target: "" }, null],
    [{}, null],
    [{ translation_target: "简体中文" }, "简体中文"],
    [{ translation_target: "klingon" }, "klingon"],
  ])("at the start of a recording reads %j as the target %j", async (settings, target) => {
    bridge.handle("get_settings", () => settings);
    const { result } = renderChoices(true);
    await settle();
    expect(result.current.translateTo).toBe(target);
  });

  it("turns translation off for a stored none and keeps the chosen language for later", async () => {
    bridge.handle("get_settings", () => ({ translation_target: "Français" }));
    const { result, rerender } = renderChoices(true);
    await settle();
    rerender({ recording: false });
    bridge.handle("get_settings", () => ({ translation_target: "none" }));
    rerender({ recording: true });
    await settle();
    expect(result.current.translateTo).toBeNull();
    act(() => result.current.openPicker());
    act(() => result.current.selectTarget("Français"));
    expect(result.current.translateTo).toBe("Français");
  });

  it("keeps translation as it was when the settings cannot be read", async () => {
    bridge.handle("get_settings", () => ({ translation_target: "Deutsch" }));
    const { result, rerender } = renderChoices(true);
    await settle();
    rerender({ recording: false });
    bridge.handle("get_settings", () => {
      throw { message: "poisoned lock: another task failed inside" };
    });
    rerender({ recording: true });
    await settle();
    expect(result.current.translateTo).toBe("Deutsch");
  });

  it("stores a pick, applies it even when storing fails, and a late read does not undo it", async () => {
    const read = bridge.hold("get_settings");
    bridge.handle("set_setting", () => {
      throw { message: "database is locked" };
    });
    const { result, reported } = renderChoices(true);
    await settle();
    act(() => result.current.openPicker());
    expect(result.current.pickerOpen).toBe(true);
    act(() => result.current.selectTarget("Tiếng Việt"));
    await act(async () => read.resolve({ translation_target: "none" }));
    expect(result.current).toMatchObject({ translateTo: "Tiếng Việt", pickerOpen: false });
    expect(reported.targets.at(-1)).toBe("Tiếng Việt");
    expect(bridge.lastCall("set_setting")?.args).toEqual({ key: "translation_target", value: "Tiếng Việt" });

    act(() => result.current.turnTranslationOff());
    expect(result.current.translateTo).toBeNull();
    expect(bridge.lastCall("set_setting")?.args).toEqual({ key: "translation_target", value: "none" });
  });

  it("chooses a preset, closing the menu, and closes both pop-ups when the recording ends", async () => {
    const { result, rerender, reported } = renderChoices(true);
    await settle();
    act(() => result.current.togglePresetMenu());
    act(() => result.current.choosePreset("faithful"));
    expect(result.current).toMatchObject({ preset: "faithful", presetMenuOpen: false });
    expect(reported.presets).toEqual(["refined", "faithful"]);
    act(() => result.current.togglePresetMenu());
    act(() => result.current.openPicker());
    rerender({ recording: false });
    expect(result.current).toMatchObject({ presetMenuOpen: false, pickerOpen: false });
  });
});

describe("DictationControls", () => {
  function Controls() {
    const choices = useDictationChoices({ recording: true, onPresetChange: () => {}, onTranslateToChange: () => {} });
    return (
      <>
        <DictationControls choices={choices} />
        <output data-testid="state">{`${choices.preset} ${choices.presetMenuOpen} ${choices.pickerOpen}`}</output>
      </>
    );
  }

  it("switches presets through the menu and shows the target on the translate button", async () => {
    bridge.handle("get_settings", () => ({ translation_target: "简体中文" }));
    render(<Controls />);
    await settle();
    const smart = "Smart · cleans up rambling repetition";
    const original = "Original · keeps your words as spoken";
    expect(presetLabelKey("refined")).toBe("preset.smart");
    fireEvent.click(screen.getByTitle(smart));
    expect(screen.getByTestId("state").textContent).toBe("refined true false");
    fireEvent.click(screen.getByTitle(original));
    expect(screen.getByTestId("state").textContent).toBe("faithful false false");
    expect(screen.getByTitle(original).getAttribute("aria-expanded")).toBe("false");

    const translate = screen.getByTitle("Translate to 简体中文");
    expect(translate.textContent).toBe("中");
    fireEvent.click(translate);
    expect(screen.getByTestId("state").textContent).toBe("faithful false true");
  });

  it("shows translation off as the crossed-out globe", async () => {
    bridge.handle("get_settings", () => ({ translation_target: "none" }));
    render(<Controls />);
    await settle();
    expect(screen.getByTitle("Translate off").textContent).toBe("");
  });
});
