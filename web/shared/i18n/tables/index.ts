import type { LanguageCode } from "../languages";
import { de } from "./de";
import { en } from "./en";
import { es } from "./es";
import { fr } from "./fr";
import { ja } from "./ja";
import { ko } from "./ko";
import type { TextTable } from "./types";
import { zhCN } from "./zh-CN";
import { zhTW } from "./zh-TW";

export type { TextKey, TextTable } from "./types";
export { en };

/** Nine codes, eight tables: "zh" is the Simplified Chinese table again. */
export const tables: Record<LanguageCode, TextTable> = {
  en,
  es,
  fr,
  de,
  ja,
  ko,
  "zh-CN": zhCN,
  "zh-TW": zhTW,
  zh: zhCN,
};
