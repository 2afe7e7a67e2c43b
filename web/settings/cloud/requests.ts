// The page's requests to the cloud service. The sign-in token goes only into
// the Authorization header of these requests: it is never logged or shown.
import { getSettings } from "@shared/backend";
import { cloudBaseUrl } from "./baseUrl";

/** The stored sign-in token, read afresh; undefined when nobody is signed in. */
export async function readAuthToken(): Promise<string | undefined> {
  const token = (await getSettings()).auth_token;
  return typeof token === "string" && token !== "" ? token : undefined;
}

/** The full address of a path of the service ("/auth/token?session_id=…"). */
export function cloudUrl(path: string): string {
  return cloudBaseUrl() + path;
}

/** A GET to the service, with the token as a bearer credential when one is given. */
export function cloudGet(path: string, token?: string): Promise<Response> {
  return fetch(cloudUrl(path), {
    method: "GET",
    headers: token === undefined ? {} : { Authorization: `Bearer ${token}` },
    credentials: "omit",
  });
}

/** A plain JSON object: the only shape of reply the page reads members from. */
export function isJsonObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}
