// The languages the user can dictate in: the speech model's own codes (which
// differ from ISO 639-1 in places, "jw" for Javanese), stored as the setting
// `language`. The database default "auto" (detect the language) is no entry.
import { ownName } from "@shared/languageNames";

export interface SpeechLanguage {
  code: string;
  label: string;
}

/** Every code of the multilingual speech models, in code order, with its English name. */
const speechCodes: ReadonlyArray<[code: string, english: string]> = [
  ["af", "Afrikaans"], ["am", "Amharic"], ["ar", "Arabic"], ["as", "Assamese"], ["az", "Azerbaijani"],
  ["ba", "Bashkir"], ["be", "Belarusian"], ["bg", "Bulgarian"], ["bn", "Bengali"], ["bo", "Tibetan"],
  ["br", "Breton"], ["bs", "Bosnian"], ["ca", "Catalan"], ["cs", "Czech"], ["cy", "Welsh"],
  ["da", "Danish"], ["de", "German"], ["el", "Greek"], ["en", "English"], ["es", "Spanish"],
  ["et", "Estonian"], ["eu", "Basque"], ["fa", "Persian"], ["fi", "Finnish"], ["fo", "Faroese"],
  ["fr", "French"], ["gl", "Galician"], ["gu", "Gujarati"], ["ha", "Hausa"], ["haw", "Hawaiian"],
  ["he", "Hebrew"], ["hi", "Hindi"], ["hr", "Croatian"], ["ht", "Haitian Creole"], ["hu", "Hungarian"],
  ["hy", "Armenian"], ["id", "Indonesian"], ["is", "Icelandic"], ["it", "Italian"], ["ja", "Japanese"],
  ["jw", "Javanese"], ["ka", "Georgian"], ["kk", "Kazakh"], ["km", "Khmer"], ["kn", "Kannada"],
  ["ko", "Korean"], ["la", "Latin"], ["lb", "Luxembourgish"], ["ln", "Lingala"], ["lo", "Lao"],
  ["lt", "Lithuanian"], ["lv", "Latvian"], ["mg", "Malagasy"], ["mi", "Maori"], ["mk", "Macedonian"],
  ["ml", "Malayalam"], ["mn", "Mongolian"], ["mr", "Marathi"], ["ms", "Malay"], ["mt", "Maltese"],
  ["my", "Myanmar"], ["ne", "Nepali"], ["nl", "Dutch"], ["nn", "Nynorsk"], ["no", "Norwegian"],
  ["oc", "Occitan"], ["pa", "Punjabi"], ["pl", "Polish"], ["ps", "Pashto"], ["pt", "Portuguese"],
  ["ro", "Romanian"], ["ru", "Russian"], ["sa", "Sanskrit"], ["sd", "Sindhi"], ["si", "Sinhala"],
  ["sk", "Slovak"], ["sl", "Slovenian"], ["sn", "Shona"], ["so", "Somali"], ["sq", "Albanian"],
  ["sr", "Serbian"], ["su", "Sundanese"], ["sv", "Swedish"], ["sw", "Swahili"], ["ta", "Tamil"],
  ["te", "Telugu"], ["tg", "Tajik"], ["th", "Thai"], ["tk", "Turkmen"], ["tl", "Tagalog"],
  ["tr", "Turkish"], ["tt", "Tatar"], ["uk", "Ukrainian"], ["ur", "Urdu"], ["uz", "Uzbek"],
  ["vi", "Vietnamese"], ["yi", "Yiddish"], ["yo", "Yoruba"], ["yue", "Cantonese"], ["zh", "Chinese"],
];

/** The languages labelled by their own name alone; the others add their English name. */
const ownNameAlone = new Set([
  "af", "az", "be", "bg", "bs", "ca", "cs", "da", "de", "en", "es", "fr", "ha", "haw", "ht", "id",
  "it", "ja", "ko", "lb", "ln", "mg", "mi", "nn", "oc", "pt", "ru", "sn", "tk", "tl", "vi", "yo",
]);

const englishNames = new Map(speechCodes);

export const speechLanguages: readonly SpeechLanguage[] = speechCodes.map(([code, english]) => ({
  code,
  label: ownNameAlone.has(code) ? ownName(english) : `${ownName(english)} (${english})`,
}));

/** The twelve languages shown first, each by its own name. */
export const popularLanguages: readonly SpeechLanguage[] = [
  "en", "es", "fr", "de", "pt", "it", "ja", "ko", "ru", "zh", "ar", "hi",
].map((code) => ({ code, label: ownName(englishNames.get(code)!) }));
