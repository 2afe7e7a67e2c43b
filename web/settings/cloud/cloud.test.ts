import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, type FakeBridge } from "@shared/bridge/fake";
import { SERVICE_BASE_URL, cloudBaseUrl, loopbackBase } from "./baseUrl";
import { installFakeCloud, type FakeCloud } from "../testing/fakeCloud";
import { fetchRemoteConfig } from "./remoteConfig";

describe("cloud base URL", () => {
  afterEach(() => {
    delete window.__tarnwickCloudBase;
  });

  it.each([
    ["http://127.0.0.1:8123", "http://127.0.0.1:8123"],
    ["http://127.0.0.1:8123/", "http://127.0.0.1:8123"],
    ["http://localhost:9000", "http://localhost:9000"],
    ["http://[::1]:9000", "http://[::1]:9000"],
    ["https://127.0.0.1:8123", undefined],
    ["http://127.0.0.2:8123", undefined],
    ["http://example.com", undefined],
    ["http://127.0.0.1.example.com:80", undefined],
    ["http://user:pw@127.0.0.1:8123", undefined],
    ["http://127.0.0.1:8123/api", undefined],
    ["http://127.0.0.1:8123/?x=1", undefined],
    ["javascript:alert(1)", undefined],
    ["", undefined],
    [42, undefined],
    [undefined, undefined],
  ])("a handed value %j gives %j", (handed, base) => {
    expect(loopbackBase(handed)).toBe(base);
  });

  it("is the real service unless the shell handed a loopback address", () => {
    expect(cloudBaseUrl()).toBe(SERVICE_BASE_URL);
    expect(SERVICE_BASE_URL.startsWith("https://")).toBe(true);
    window.__tarnwickCloudBase = "https://evil.example";
    expect(cloudBaseUrl()).toBe(SERVICE_BASE_URL);
    window.__tarnwickCloudBase = "http://127.0.0.1:41000";
    expect(cloudBaseUrl()).toBe("http://127.0.0.1:41000");
  });
});

describe("fetchRemoteConfig", () => {
  let bridge: FakeBridge;
  let cloud: FakeCloud;
  let token: string | undefined;

  beforeEach(() => {
    bridge = installFakeBridge();
    cloud = installFakeCloud();
    token = "tok-secret";
    bridge.handle("get_settings", () => (token === undefined ? {} : { auth_token: token }));
    bridge.handle("write_prompt_file", (args) => {
      if (!["prompt_general", "prompts_version"].includes(String(args.key))) throw `unknown prompt key: ${args.key}`;
      return null;
    });
  });
  afterEach(() => cloud.uninstall());

  const writes = () => bridge.callsOf("write_prompt_file").map((call) => [call.args.key, call.args.content]);

  it("writes the prompt entries in order, skipping refused keys with a warning, settings and non-texts", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    cloud.route("GET /api/v1/config", {
      body: { prompt_general: "Be brief.", prompt_unknown: "x", language: "de", prompt_chat: 5, prompts_version: "7" },
    });
    await fetchRemoteConfig();
    expect(writes()).toEqual([
      ["prompt_general", "Be brief."],
      ["prompt_unknown", "x"],
      ["prompts_version", "7"],
    ]);
    expect(warn.mock.calls).toEqual([["Failed to apply config key prompt_unknown:", "unknown prompt key: prompt_unknown"]]);
    expect(bridge.callsOf("set_setting")).toHaveLength(0);
    const [request] = cloud.requestsTo("/api/v1/config");
    expect(request.method).toBe("GET");
    expect(request.headers.authorization).toBe("Bearer tok-secret");
  });

  it.each([
    ["nobody signed in", undefined, { body: { prompt_general: "x" } }, 0],
    ["empty token", "", { body: { prompt_general: "x" } }, 0],
    ["status 401", "tok", { status: 401, body: { prompt_general: "x" } }, 1],
    ["a body that is not JSON", "tok", { text: "<html>" }, 1],
    ["a JSON array", "tok", { body: ["prompt_general"] }, 1],
    ["null", "tok", { text: "null" }, 1],
    ["a number", "tok", { text: "12" }, 1],
    ["a text", "tok", { text: '"prompt_general"' }, 1],
    ["no connection", "tok", "network-error" as const, 1],
  ])("ends quietly on %s", async (_, stored, answer, requests) => {
    token = stored;
    cloud.route("GET /api/v1/config", answer);
    await expect(fetchRemoteConfig()).resolves.toBeUndefined();
    expect(cloud.requests).toHaveLength(requests);
    expect(writes()).toEqual([]);
  });

  it("makes no request when the settings cannot be read", async () => {
    bridge.handle("get_settings", () => {
      throw { message: "database is locked" };
    });
    await expect(fetchRemoteConfig()).resolves.toBeUndefined();
    expect(cloud.requests).toHaveLength(0);
  });
});
