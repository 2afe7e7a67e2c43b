/** The interface languages a page can be shown in. */
export const languageCodes = ["en", "es", "fr", "de", "ja", "ko", "zh-CN", "zh-TW", "zh"] as const;

export type LanguageCode = (typeof languageCodes)[number];

/** The choices of the interface-language select, each labelled in its own language. */
export const interfaceLanguages: ReadonlyArray<{ code: LanguageCode; label: string }> = [
  { code: "en", label: "English" },
  { code: "es", label: "Español" },
  { code: "fr", label: "Français" },
  { code: "de", label: "Deutsch" },
  { code: "ja", label: "日本語" },
  { code: "ko", label: "한국어" },
  { code: "zh-CN", label: "中文 (简体)" },
  { code: "zh-TW", label: "中文 (繁體)" },
];

function isLanguageCode(code: string): code is LanguageCode {
  return (languageCodes as readonly string[]).includes(code);
}

/**
 * The table code for any language tag: the tag itself when it is one of ours,
 * else its primary subtag ("fr-CA" → "fr", "zh-HK" → "zh"), else English.
 */
export function resolveLanguage(code: string): LanguageCode {
  if (isLanguageCode(code)) return code;
  const primary = code.split("-")[0];
  return isLanguageCode(primary) ? primary : "en";
}
