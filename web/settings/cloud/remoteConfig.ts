// The service's configuration: a flat JSON object of texts. Its prompt
// entries replace the prompt files of the local polish; the sign-in also
// applies its other entries as settings.
import { writePromptFile } from "@shared/backend";
import { cloudGet, isJsonObject, readAuthToken } from "./requests";

/** A key that names a prompt file rather than a setting. */
export function isPromptKey(key: string): boolean {
  return key.startsWith("prompt_") || key === "prompts_version";
}

/**
 * Refreshes the prompt files from "/api/v1/config" when somebody is signed in.
 * No token, a failed request, a status other than success or a body that is
 * not a JSON object end it quietly; a refused entry is logged as a warning
 * (the backend's text names the file) and skips only that entry. Settings
 * are not written here.
 */
export async function fetchRemoteConfig(): Promise<void> {
  try {
    const token = await readAuthToken();
    if (token === undefined) return;
    const response = await cloudGet("/api/v1/config", token);
    if (!response.ok) return;
    const config: unknown = await response.json();
    if (!isJsonObject(config)) return;
    for (const [key, value] of Object.entries(config)) {
      if (typeof value !== "string" || !isPromptKey(key)) continue;
      await writePromptFile(key, value).catch((error: unknown) => {
        console.warn(`Failed to apply config key ${key}:`, error);
      });
    }
  } catch {
    // What was written stays written.
  }
}
