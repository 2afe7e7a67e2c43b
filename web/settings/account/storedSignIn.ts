// The sign-in as the settings hold it: stored after a successful attempt,
// together with what the service configures, and cleared at sign-out. The
// token is a credential: it goes only to `set_setting` and into the
// Authorization header of the page's cloud requests, never to a log.
import { cloudGet, isJsonObject } from "../cloud/requests";
import { isPromptKey } from "../cloud/remoteConfig";
import { setSetting, writePromptFile } from "@shared/backend";
import { notifyAuthChange } from "./authListeners";

/** The reply of "/auth/token". */
export interface TokenPollResponse {
  status?: unknown;
  token?: unknown;
  email?: unknown;
  name?: unknown;
  image_url?: unknown;
}

const profileSettings: ReadonlyArray<[member: keyof TokenPollResponse, key: string]> = [
  ["email", "auth_user_email"],
  ["name", "auth_user_name"],
  ["image_url", "auth_user_image"],
];

const nonEmptyText = (value: unknown): value is string => typeof value === "string" && value !== "";

/**
 * The service's configuration from "/api/v1/user/status", once
 * `openai_api_key` has been cleared; undefined when the request, its JSON or
 * that write fails, or when the reply holds no configuration object.
 */
async function fetchUserConfig(token: string): Promise<Record<string, unknown> | undefined> {
  try {
    const response = await cloudGet("/api/v1/user/status", token);
    const status: unknown = await response.json();
    await setSetting("openai_api_key", "");
    const config = isJsonObject(status) ? status.config : undefined;
    return isJsonObject(config) ? config : undefined;
  } catch {
    return undefined;
  }
}

/**
 * Applies the service's configuration entry by entry, in its order: a text
 * under a prompt key replaces that prompt file, a text under any other key
 * is stored as that setting. Other values are skipped; a refused entry is
 * logged and the next one applied.
 */
export async function applyServiceConfig(config: Record<string, unknown>): Promise<void> {
  for (const [key, value] of Object.entries(config)) {
    if (typeof value !== "string") continue;
    try {
      await (isPromptKey(key) ? writePromptFile(key, value) : setSetting(key, value));
    } catch (error) {
      console.warn(`Failed to apply config key ${key}:`, error);
    }
  }
}

/**
 * The steps after the service has handed over a token, each awaited: the
 * token, the profile members the reply carries, the service's configuration,
 * then `onSignedIn` and the page-wide notification. A refused write of the
 * token or the profile ends the steps there, silently.
 */
export async function completeSignIn(reply: TokenPollResponse & { token: string }, onSignedIn?: () => void): Promise<void> {
  try {
    await setSetting("auth_token", reply.token);
    for (const [member, key] of profileSettings) {
      const value = reply[member];
      if (nonEmptyText(value)) await setSetting(key, value);
    }
  } catch {
    return;
  }
  const config = await fetchUserConfig(reply.token);
  if (config) await applyServiceConfig(config);
  onSignedIn?.();
  notifyAuthChange();
}

const signOutKeys = ["auth_token", "auth_user_email", "auth_user_name", "auth_user_image", "openai_api_key"];

/**
 * Clears the stored sign-in, key by key, then notifies the page. Nothing is
 * sent to the service, and what the sign-in configured stays. A refused
 * write ends it there, without the notification, and rejects.
 */
export async function signOut(): Promise<void> {
  for (const key of signOutKeys) await setSetting(key, "");
  notifyAuthChange();
}
