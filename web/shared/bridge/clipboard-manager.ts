// The clipboard plugin: the desktop clipboard's text.
import { invoke } from "./core";

/** The clipboard's text ("" when it holds none). */
export function readText(): Promise<string> {
  return invoke<string>("plugin:clipboard-manager|read_text");
}

export async function writeText(text: string): Promise<void> {
  await invoke("plugin:clipboard-manager|write_text", { text });
}
