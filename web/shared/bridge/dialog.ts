// The dialog plugin: the save dialog.
import { invoke } from "./core";

export interface DialogFilter {
  name: string;
  /** Extensions without the dot, e.g. ["opus"]. */
  extensions: string[];
}

export interface SaveDialogOptions {
  title?: string;
  /** The proposed file name or path. */
  defaultPath?: string;
  filters?: DialogFilter[];
}

/** The path the user chose, or null when the dialog was cancelled. */
export function save(options: SaveDialogOptions = {}): Promise<string | null> {
  return invoke<string | null>("plugin:dialog|save", { options });
}
