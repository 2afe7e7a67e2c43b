// A fake cloud service for page tests: it takes the place of `fetch`,
// answers each endpoint from a script, and records every request in order.
//
//   const cloud = installFakeCloud();            // in beforeEach; uninstall in afterEach
//   cloud.route("GET /auth/token", { body: { status: "pending" } });
//   cloud.route("GET /api/v1/config", () => ({ status: 401, body: {} }));
//   cloud.route("GET /api/v1/user/status", "network-error");
//   cloud.requestsTo("/auth/token")[0].params.get("session_id");
//
// An endpoint without a route answers 404. A route may return a promise to
// hold its answer back.
import { cloudBaseUrl } from "../cloud/baseUrl";

export interface CloudRequest {
  method: string;
  url: string;
  /** The path without the query. */
  path: string;
  params: URLSearchParams;
  headers: Record<string, string>;
  credentials: RequestCredentials | undefined;
}

/** An answer: a status with a JSON body (or a raw text), or a failed connection. */
export type CloudAnswer = { status?: number; body?: unknown; text?: string } | "network-error";
export type CloudRoute = CloudAnswer | ((request: CloudRequest) => CloudAnswer | Promise<CloudAnswer>);

export interface FakeCloud {
  /** Answers "METHOD /path" with `answer` from now on. */
  route(endpoint: string, answer: CloudRoute): void;
  readonly requests: readonly CloudRequest[];
  requestsTo(path: string): CloudRequest[];
  uninstall(): void;
}

export function installFakeCloud(): FakeCloud {
  const routes = new Map<string, CloudRoute>();
  const requests: CloudRequest[] = [];
  const realFetch = globalThis.fetch;

  const fakeFetch = async (input: RequestInfo | URL, init: RequestInit = {}): Promise<Response> => {
    const url = String(input);
    if (!url.startsWith(cloudBaseUrl())) throw new TypeError(`fake cloud: request outside the service: ${url}`);
    const parsed = new URL(url);
    const request: CloudRequest = {
      method: (init.method ?? "GET").toUpperCase(),
      url,
      path: parsed.pathname,
      params: parsed.searchParams,
      headers: Object.fromEntries(new Headers(init.headers).entries()),
      credentials: init.credentials,
    };
    requests.push(request);
    const route = routes.get(`${request.method} ${request.path}`) ?? { status: 404, body: { error: "not found" } };
    const answer = typeof route === "function" ? await route(request) : route;
    if (answer === "network-error") throw new TypeError("Load failed");
    const text = answer.text ?? JSON.stringify(answer.body ?? {});
    return new Response(text, { status: answer.status ?? 200, headers: { "Content-Type": "application/json" } });
  };
  globalThis.fetch = fakeFetch as typeof fetch;

  return {
    route: (endpoint, answer) => void routes.set(endpoint, answer),
    requests,
    requestsTo: (path) => requests.filter((request) => request.path === path),
    uninstall() {
      globalThis.fetch = realFetch;
    },
  };
}
