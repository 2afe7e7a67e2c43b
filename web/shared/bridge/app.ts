// The application plugin.
import { invoke } from "./core";

/** The application's version text, e.g. "1.0.21". */
export function getVersion(): Promise<string> {
  return invoke<string>("plugin:app|version");
}
