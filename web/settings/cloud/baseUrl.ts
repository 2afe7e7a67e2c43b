// Where the settings page sends its own requests to the Tarnwick cloud
// service: sign-in, the token poll, the user status, the configuration and
// the vocabulary. One base for all of them, kept here and nowhere else.
//
// The page does not read the `api_base_url` setting; that one serves the
// backend. Tests point the page at a fake service on this machine without a
// second build: the shell hands the page the global below (from its own
// environment), and the page takes it only when it is a plain http address
// on the loopback interface, so nothing can send the sign-in token elsewhere.

/** The real service. */
export const SERVICE_BASE_URL = "https://api.tarnwick.app";

declare global {
  interface Window {
    /** Set by the shell for tests: a loopback address of a fake cloud service. */
    __tarnwickCloudBase?: unknown;
  }
}

const loopbackHosts = new Set(["127.0.0.1", "localhost", "[::1]"]);

/**
 * The origin of `candidate` ("http://127.0.0.1:8123") when it is an http
 * address on the loopback interface with nothing after the host and port,
 * else undefined.
 */
export function loopbackBase(candidate: unknown): string | undefined {
  if (typeof candidate !== "string") return undefined;
  let url: URL;
  try {
    url = new URL(candidate);
  } catch {
    return undefined;
  }
  const bare = url.pathname === "/" && url.search === "" && url.hash === "" && !url.username && !url.password;
  if (url.protocol !== "http:" || !loopbackHosts.has(url.hostname) || !bare) return undefined;
  return url.origin;
}

/** The base URL of every cloud request of the page, without a trailing slash. */
export function cloudBaseUrl(): string {
  const handed = typeof window === "undefined" ? undefined : window.__tarnwickCloudBase;
  return loopbackBase(handed) ?? SERVICE_BASE_URL;
}
