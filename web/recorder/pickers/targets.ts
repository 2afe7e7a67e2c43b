// The languages a dictation can be translated into. A target's `value` is
// what is stored in `translation_target` and sent to the engine; its `label`
// is what the picker shows. The popular targets are named in their own
// script, the others in English, so "Deutsch" and "German" are two targets.
import { ownName } from "@shared/languageNames";

export interface TranslationTarget {
  value: string;
  label: string;
}

export const popularTargets: readonly TranslationTarget[] = [
  "English", "Chinese Simplified", "Chinese Traditional", "Japanese", "Korean", "Spanish",
  "French", "German", "Portuguese", "Vietnamese", "Hindi", "Arabic",
].map((english) => ({ value: ownName(english), label: ownName(english) }));

/** Labelled by their English name alone. */
const bareLabels = new Set(["Afrikaans", "Hausa", "Lingala", "Malagasy", "Nynorsk", "Occitan", "Tagalog"]);

export const allTargets: readonly TranslationTarget[] = [
  "Afrikaans", "Albanian", "Amharic", "Arabic", "Armenian", "Assamese", "Azerbaijani", "Bashkir",
  "Basque", "Belarusian", "Bengali", "Bosnian", "Breton", "Bulgarian", "Cantonese", "Catalan",
  "Chinese Simplified", "Chinese Traditional", "Croatian", "Czech", "Danish", "Dutch", "Estonian",
  "Faroese", "Finnish", "French", "Galician", "Georgian", "German", "Greek", "Gujarati",
  "Haitian Creole", "Hausa", "Hawaiian", "Hebrew", "Hindi", "Hungarian", "Icelandic", "Indonesian",
  "Italian", "Japanese", "Javanese", "Kannada", "Kazakh", "Khmer", "Korean", "Lao", "Latvian",
  "Lingala", "Lithuanian", "Luxembourgish", "Macedonian", "Malagasy", "Malay", "Malayalam",
  "Maltese", "Maori", "Marathi", "Mongolian", "Myanmar", "Nepali", "Norwegian", "Nynorsk",
  "Occitan", "Pashto", "Persian", "Polish", "Portuguese", "Punjabi", "Romanian", "Russian",
  "Sanskrit", "Serbian", "Shona", "Sindhi", "Sinhala", "Slovak", "Slovenian", "Somali", "Spanish",
  "Sundanese", "Swahili", "Swedish", "Tagalog", "Tajik", "Tamil", "Tatar", "Telugu", "Thai",
  "Tibetan", "Turkish", "Turkmen", "Ukrainian", "Urdu", "Uzbek", "Vietnamese", "Welsh", "Yiddish",
  "Yoruba",
].map((value) => ({ value, label: bareLabels.has(value) ? value : `${value} / ${ownName(value)}` }));

const shortCodes: Readonly<Record<string, string>> = {
  English: "EN",
  简体中文: "中",
  繁体中文: "繁",
  日本語: "日",
  한국어: "한",
  Español: "ES",
  Français: "FR",
  Deutsch: "DE",
  Português: "PT",
  "Tiếng Việt": "VI",
  हिन्दी: "HI",
  العربية: "AR",
  Cantonese: "粤",
};

/** What the translate button shows for a target: its short code, else its first two characters upper-cased. */
export function shortCode(value: string): string {
  // The stored target is free text: only the table's own entries count ("constructor" is no code).
  if (Object.hasOwn(shortCodes, value)) return shortCodes[value];
  return Array.from(value).slice(0, 2).join("").toUpperCase();
}

/** Both lists narrowed to the entries whose value or label contains the query (trimmed, any case). */
export function filterTargets(search: string): { popular: TranslationTarget[]; all: TranslationTarget[] } {
  const query = search.trim().toLowerCase();
  const matches = (target: TranslationTarget) =>
    target.value.toLowerCase().includes(query) || target.label.toLowerCase().includes(query);
  return { popular: popularTargets.filter(matches), all: allTargets.filter(matches) };
}
