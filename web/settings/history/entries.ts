// What the History tab reads from a stored dictation, and the one edit it
// makes to a listed one.
import type { HistoryEntry } from "@shared/backend";

/** The text shown, copied and searched: the polished text when there is one, else the transcript. */
export function displayedText(entry: HistoryEntry): string {
  return typeof entry.polished_text === "string" && entry.polished_text !== "" ? entry.polished_text : entry.raw_text;
}

/** True when the entry's recording was archived, so it can be exported and transcribed again. */
export function hasAudio(entry: HistoryEntry): boolean {
  return typeof entry.audio_path === "string" && entry.audio_path !== "";
}

/**
 * Every occurrence of `word` in `text` (exact, case-sensitive, left to right,
 * without overlaps) replaced by `replacement`, taken literally: split and
 * join, so "$&" or "$1" in the replacement is never read as a pattern.
 */
export function replaceWord(text: string, word: string, replacement: string): string {
  return word === "" ? text : text.split(word).join(replacement);
}

/** The fields of a listed entry after a replacement: each text that is non-empty, with the word replaced. */
export function withWordReplaced(
  entry: HistoryEntry,
  word: string,
  replacement: string,
): Pick<HistoryEntry, "raw_text" | "polished_text"> {
  const replaced = (text: string | null) =>
    typeof text === "string" && text !== "" ? replaceWord(text, word, replacement) : text;
  return { raw_text: replaced(entry.raw_text) ?? entry.raw_text, polished_text: replaced(entry.polished_text) };
}

/** The longest selection, in UTF-16 code units, that becomes a word to replace. */
export const MAX_SELECTED_WORD = 20;

/** The selected word a text selection gives over this entry, or undefined when it gives none. */
export function selectedWord(selection: string, entry: HistoryEntry): string | undefined {
  const word = selection.trim();
  if (word === "" || word.length > MAX_SELECTED_WORD || !displayedText(entry).includes(word)) return undefined;
  return word;
}
