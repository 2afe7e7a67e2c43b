// The page's interface language. Each page (window) has its own current
// language; the stored setting `interface_language` is the only link between
// them, read by `useI18n`.
import { updateTrayLanguage } from "@shared/backend";
import { resolveLanguage, type LanguageCode } from "./languages";
import { en, tables, type TextTable } from "./tables";

type Redraw = () => void;

let current: LanguageCode = "en";
let version = 0;
const subscribers: Redraw[] = [];

/** A table's own text of a key: never one of the properties every object inherits ("constructor"). */
function textOf(table: TextTable, key: string): string | undefined {
  return Object.hasOwn(table, key) ? (table as Record<string, string | undefined>)[key] : undefined;
}

/** The text of a key in the current language, else in English, else the key itself. */
export function t(key: string): string {
  return textOf(tables[current], key) || textOf(en, key) || key;
}

/** The text with its "{name}" placeholder replaced by the value, taken as it is. */
export function fill(text: string, name: string, value: string | number): string {
  return text.replace(`{${name}}`, () => String(value));
}

export function currentLanguage(): LanguageCode {
  return current;
}

/**
 * Makes a language current, redraws every subscriber and relabels the tray
 * menu. All of it happens on every call, even for the language in force, so
 * a call also repairs a tray that missed an earlier relabel.
 */
export function changeLanguage(code: string): void {
  current = resolveLanguage(code);
  version += 1;
  for (const redraw of [...subscribers]) redraw();
  relabelTray();
}

function relabelTray(): void {
  updateTrayLanguage({
    settingsText: t("tray.settings"),
    historyText: t("tray.history"),
    dictionaryText: t("tray.dictionary"),
    accountText: t("tray.account"),
    aboutText: t("tray.about"),
    checkUpdatesText: t("about.check_updates"),
    quitText: t("tray.quit"),
  }).catch(() => {
    // The tray keeps its previous labels; the page's texts change all the same.
  });
}

/** Adds a redraw callback, called after every language change in the order of subscribing. */
export function subscribe(redraw: Redraw): () => void {
  subscribers.push(redraw);
  return () => {
    const index = subscribers.indexOf(redraw);
    if (index >= 0) subscribers.splice(index, 1);
  };
}

/** Changes with every `changeLanguage`, so a view can tell that it must redraw. */
export function languageVersion(): number {
  return version;
}
