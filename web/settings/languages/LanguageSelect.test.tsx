import { fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { LanguageSelect } from "./LanguageSelect";
import { popularLanguages, speechLanguages } from "./speechLanguages";

const allCodes =
  "af am ar as az ba be bg bn bo br bs ca cs cy da de el en es et eu fa fi fo fr gl gu ha haw he hi hr ht hu hy id " +
  "is it ja jw ka kk km kn ko la lb ln lo lt lv mg mi mk ml mn mr ms mt my ne nl nn no oc pa pl ps pt ro ru sa sd " +
  "si sk sl sn so sq sr su sv sw ta te tg th tk tl tr tt uk ur uz vi yi yo yue zh";

describe("speech languages", () => {
  it("are the speech model's 100 codes in plain character order", () => {
    const codes = speechLanguages.map((language) => language.code);
    expect(codes.join(" ")).toBe(allCodes);
    expect([...codes].sort()).toEqual(codes);
  });

  it.each([
    ["af", "Afrikaans"],
    ["am", "አማርኛ (Amharic)"],
    ["fi", "Suomi (Finnish)"],
    ["haw", "\u02bb\u014clelo Hawai\u02bbi"],
    ["jw", "Basa Jawa (Javanese)"],
    ["nn", "Nynorsk"],
    ["no", "Norsk (Norwegian)"],
    ["yue", "粵語 (Cantonese)"],
    ["zh", "中文 (Chinese)"],
  ])("label %s as %s", (code, label) => {
    expect(speechLanguages.find((language) => language.code === code)?.label).toBe(label);
  });

  it("add the English name to every label but those of 32 languages", () => {
    const alone = speechLanguages.filter((language) => !language.label.endsWith(")")).map((language) => language.code);
    expect(alone.join(" ")).toBe(
      "af az be bg bs ca cs da de en es fr ha haw ht id it ja ko lb ln mg mi nn oc pt ru sn tk tl vi yo",
    );
  });

  it("put twelve popular languages first, by their own names", () => {
    expect(popularLanguages.map((language) => `${language.code} ${language.label}`)).toEqual([
      "en English", "es Español", "fr Français", "de Deutsch", "pt Português", "it Italiano",
      "ja 日本語", "ko 한국어", "ru Русский", "zh 中文", "ar العربية", "hi हिन्दी",
    ]);
  });
});

describe("LanguageSelect", () => {
  function renderSelect(value: string, onChange = vi.fn()) {
    render(<LanguageSelect value={value} onChange={onChange} placeholder="Select a language…" />);
    return { select: screen.getByRole("combobox") as HTMLSelectElement, onChange };
  }

  it("offers the placeholder, the 12 popular and the 88 other languages, no code twice", () => {
    const { select } = renderSelect("en");
    const options = [...select.options];
    expect(options).toHaveLength(101);
    expect(options[0]).toMatchObject({ value: "", disabled: true, text: "Select a language…" });
    const codes = options.slice(1).map((option) => option.value);
    expect(new Set(codes).size).toBe(100);
    const groups = [...select.querySelectorAll("optgroup")];
    expect(groups.map((group) => [group.label, group.children.length])).toEqual([
      ["—", 12],
      ["—", 88],
    ]);
    const others = [...groups[1].children] as HTMLOptionElement[];
    expect([others[0].text, others.at(-1)!.text]).toEqual(["Afrikaans", "粵語 (Cantonese)"]);
  });

  it.each(["auto", ""])("shows the placeholder for the stored value %j", (value) => {
    expect(renderSelect(value).select.value).toBe("");
  });

  it("shows the stored language as chosen", () => {
    expect(renderSelect("de").select.value).toBe("de");
  });

  it("shows a stored code outside the list as it is, without offering it", () => {
    const { select } = renderSelect("tlh");
    expect(select.value).toBe("tlh");
    expect(select.selectedOptions[0].disabled).toBe(true);
  });

  it.each([
    ["中文", "zh"],
    ["粵語 (Cantonese)", "yue"],
  ])("passes the code of %s", (label, code) => {
    const { select, onChange } = renderSelect("auto");
    const option = [...select.options].find((candidate) => candidate.text === label)!;
    fireEvent.change(select, { target: { value: option.value } });
    expect(onChange).toHaveBeenCalledWith(code);
  });

  it("disables the whole control", () => {
    render(<LanguageSelect value="en" onChange={() => {}} disabled placeholder="…" />);
    expect((screen.getByRole("combobox") as HTMLSelectElement).disabled).toBe(true);
  });
});
