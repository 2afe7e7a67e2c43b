// The clipboard plugin: the desktop clipboard's text.
import { invoke } from "./core";

/** The clipboard's text ("" when it holds none). */
export function readText(): Promise<string> {
  return invoke<string>("plugin:clipboard-manager|read_text");
}

export async function writeText(text: string): Promise<void> {
  await invoke("plugin:clipboard-manager|write_text", { text });
}

/**
 * Keeps the clipboard's text in the shell for a paste about to write its own
 * (the empty text when it holds none). It stays there, whatever its size, and
 * a quit puts it back itself.
 */
export async function keepText(): Promise<void> {
  await invoke("plugin:clipboard-manager|keep_text");
}

/**
 * Puts the kept text back while the clipboard still holds the text written
 * after keeping it, and forgets it; false when other content took that
 * text's place meanwhile (it stays) or nothing was kept.
 */
export function putBackText(): Promise<boolean> {
  return invoke<boolean>("plugin:clipboard-manager|put_back_text");
}
