import type { en } from "./en";

export type TextKey = keyof typeof en;

/** A table with a text for every key of the English table. */
export type CompleteTable = Record<TextKey, string>;

/** The five tables whose sidebar keeps the English "Vocabulary". */
export type TableWithoutVocabulary = Omit<CompleteTable, "nav.vocabulary">;

export type TextTable = Partial<CompleteTable>;
