export { changeLanguage, currentLanguage, fill, t } from "./texts";
export { useI18n } from "./useI18n";
export { interfaceLanguages, languageCodes, resolveLanguage, type LanguageCode } from "./languages";
export type { TextKey } from "./tables";
