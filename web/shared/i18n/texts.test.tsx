import { act, render, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it } from "vitest";
import { installFakeBridge, type FakeBridge } from "@shared/bridge/fake";
import { changeLanguage, currentLanguage, t, useI18n } from "@shared/i18n";

let bridge: FakeBridge;
let seen = 0;

/** Forgets the calls made so far, so a test sees only its own. */
function forgetCalls() {
  seen = bridge.calls.length;
}

function trayCalls() {
  return bridge.calls.slice(seen).filter((call) => call.command === "update_tray_language").map((call) => call.args);
}

beforeEach(() => {
  bridge = installFakeBridge();
  bridge.handle("update_tray_language", () => null);
  changeLanguage("en");
  forgetCalls();
});

describe("changeLanguage", () => {
  it.each([
    ["zh", "zh", "设置"],
    ["zh-HK", "zh", "设置"],
    ["zh-CN", "zh-CN", "设置"],
    ["zh-TW", "zh-TW", "設定"],
    ["fr-CA", "fr", "Paramètres"],
    ["pt-BR", "en", "Settings"],
    ["pt", "en", "Settings"],
    ["it", "en", "Settings"],
    ["ja", "ja", "設定"],
  ])("%s selects the %s table", (code, table, settingsText) => {
    changeLanguage(code);
    expect(currentLanguage()).toBe(table);
    expect(t("nav.settings")).toBe(settingsText);
  });

  it("sends the seven tray texts of the new language", () => {
    changeLanguage("ja");
    expect(trayCalls()).toEqual([
      {
        settingsText: "設定",
        historyText: "履歴",
        dictionaryText: "辞書",
        accountText: "アカウント",
        aboutText: "このアプリについて",
        checkUpdatesText: "アップデートを確認",
        quitText: "終了",
      },
    ]);
  });

  it("relabels the tray again for the language already in force", () => {
    changeLanguage("de");
    changeLanguage("de");
    expect(trayCalls()).toHaveLength(2);
  });

  it("changes the texts even when the tray relabel fails", async () => {
    bridge.handle("update_tray_language", () => {
      throw { message: "no tray" };
    });
    changeLanguage("ko");
    await act(async () => {});
    expect(t("tray.quit")).toBe("종료");
  });
});

describe("t", () => {
  it("falls back to English for a key the table lacks, then to the key", () => {
    changeLanguage("ja");
    expect(t("nav.vocabulary")).toBe("Vocabulary");
    expect(t("tray.dictionary")).toBe("辞書");
    expect(t("no.such.key")).toBe("no.such.key");
  });

  it.each(["constructor", "toString", "__proto__", "hasOwnProperty", "valueOf"])(
    "takes only a table's own keys: %s is returned as itself",
    (key) => {
      for (const code of ["en", "ja"]) {
        changeLanguage(code);
        expect(t(key)).toBe(key);
      }
    },
  );
});

function Label({ name }: { name: string }) {
  const { t, currentLang } = useI18n();
  return (
    <p data-testid={name}>
      {currentLang}:{t("nav.history")}
    </p>
  );
}

describe("useI18n", () => {
  function answerSettings(settings: () => Promise<Record<string, string>>) {
    bridge.handle("get_settings", settings);
  }

  it("applies the stored interface language when first shown and redraws every view", async () => {
    answerSettings(async () => ({ interface_language: "de" }));
    render(
      <>
        <Label name="a" />
        <Label name="b" />
      </>,
    );
    expect(screen.getByTestId("a").textContent).toBe("en:History");
    await act(async () => {});
    expect(screen.getByTestId("a").textContent).toBe("de:Verlauf");
    expect(screen.getByTestId("b").textContent).toBe("de:Verlauf");
    expect(trayCalls().length).toBeGreaterThan(0);
  });

  it("redraws on a language change made elsewhere in the page", async () => {
    answerSettings(async () => ({}));
    render(<Label name="a" />);
    await act(async () => {});
    act(() => changeLanguage("zh-TW"));
    expect(screen.getByTestId("a").textContent).toBe("zh-TW:歷史紀錄");
  });

  it.each([
    ["an empty setting", async () => ({ interface_language: "" })],
    ["a missing setting", async () => ({})],
    ["a failed read", () => Promise.reject({ message: "poisoned lock: another task failed inside" })],
  ])("keeps the current language on %s", async (_, settings) => {
    changeLanguage("fr");
    forgetCalls();
    answerSettings(settings);
    render(<Label name="a" />);
    await act(async () => {});
    expect(screen.getByTestId("a").textContent).toBe("fr:Historique");
    expect(trayCalls()).toHaveLength(0);
  });

  it("ignores an answer that arrives after the view has gone", async () => {
    let answer!: (settings: Record<string, string>) => void;
    answerSettings(() => new Promise((resolve) => (answer = resolve)));
    const view = render(<Label name="a" />);
    await act(async () => {});
    view.unmount();
    await act(async () => answer({ interface_language: "es" }));
    expect(currentLanguage()).toBe("en");
  });
});
