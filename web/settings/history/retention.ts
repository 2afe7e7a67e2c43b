// How long history is kept: the stored `history_retention`, which the backend
// applies when the program next starts.
import type { TextKey } from "@shared/i18n";

export const retentionValues = ["forever", "90days", "30days", "7days"] as const;
export type Retention = (typeof retentionValues)[number];

/** The stored value when it is one of the four, else "forever". */
export function retentionOf(stored: unknown): Retention {
  return retentionValues.find((value) => value === stored) ?? "forever";
}

export function retentionTextKey(value: Retention): TextKey {
  return `history.retention_${value}`;
}
