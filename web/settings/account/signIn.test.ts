import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { SERVICE_BASE_URL } from "../cloud/baseUrl";
import { installFakeBackend, type FakeBackend } from "../testing/fakeBackend";
import { installFakeCloud, type CloudAnswer, type FakeCloud } from "../testing/fakeCloud";
import { notifyAuthChange, subscribeAuthChange } from "./authListeners";
import { MAX_POLLS, POLL_INTERVAL_MS, SignInAttempt } from "./signIn";
import { signOut } from "./storedSignIn";

let backend: FakeBackend;
let cloud: FakeCloud;
let polling: boolean[];
let notified: number;
let unsubscribe: () => void;

beforeEach(() => {
  vi.useFakeTimers();
  backend = installFakeBackend();
  cloud = installFakeCloud();
  cloud.route("GET /auth/token", { body: { status: "pending" } });
  cloud.route("GET /api/v1/user/status", { body: { config: {} } });
  polling = [];
  notified = 0;
  unsubscribe = subscribeAuthChange(() => (notified += 1));
});
afterEach(() => {
  unsubscribe();
  cloud.uninstall();
});

async function startAttempt(onSignedIn?: () => void): Promise<SignInAttempt> {
  const attempt = new SignInAttempt({ onPollingChange: (value) => polling.push(value), onSignedIn });
  await attempt.start();
  return attempt;
}

const ticks = (count: number) => vi.advanceTimersByTimeAsync(count * POLL_INTERVAL_MS);
const polls = () => cloud.requestsTo("/auth/token").length;

/** What the page wrote, in order: settings as key=value and prompt files as file:key=value. */
function writes(): string[] {
  return backend.bridge.calls.flatMap(({ command, args }) =>
    command === "set_setting"
      ? [`${args.key}=${args.value}`]
      : command === "write_prompt_file"
        ? [`file:${args.key}=${args.content}`]
        : [],
  );
}

describe("sign-in attempt", () => {
  it("opens the sign-in page with a fresh 32-digit session id and polls with the same id", async () => {
    const first = await startAttempt();
    const second = await startAttempt();
    expect(first.sessionId).toMatch(/^[0-9a-f]{32}$/);
    expect(second.sessionId).toMatch(/^[0-9a-f]{32}$/);
    expect(first.sessionId).not.toBe(second.sessionId);
    expect(backend.bridge.callsOf("plugin:opener|open_url").map((call) => call.args.url)).toEqual([
      `${SERVICE_BASE_URL}/auth/signin?session_id=${first.sessionId}`,
      `${SERVICE_BASE_URL}/auth/signin?session_id=${second.sessionId}`,
    ]);
    second.stop();
    await ticks(1);
    const [poll] = cloud.requestsTo("/auth/token");
    expect(poll.params.get("session_id")).toBe(first.sessionId);
    expect(poll.headers.authorization).toBeUndefined();
    expect(poll.credentials).toBe("omit");
    first.stop();
  });

  it("sends at most 150 polls, every 2 s, and ends silently on the 151st tick", async () => {
    await startAttempt();
    expect(polling).toEqual([true]);
    await vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS - 1);
    expect(polls()).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(polls()).toBe(1);
    await ticks(MAX_POLLS - 1);
    expect(polls()).toBe(150);
    expect(polling).toEqual([true]);
    await ticks(1);
    expect(polls()).toBe(150);
    expect(polling).toEqual([true, false]);
    await ticks(10);
    expect(polls()).toBe(150);
    expect(writes()).toEqual([]);
  });

  it("does not start when the browser cannot be opened", async () => {
    backend.bridge.handle("plugin:opener|open_url", () => {
      throw "Not allowed to open url";
    });
    await startAttempt();
    await ticks(3);
    expect(polling).toEqual([]);
    expect(polls()).toBe(0);
  });

  it.each<[string, CloudAnswer, "polling" | "ended"]>([
    ["pending", { body: { status: "pending" } }, "polling"],
    ["an unknown status", { body: { status: "waiting" } }, "polling"],
    ["ok without a token", { body: { status: "ok" } }, "polling"],
    ["ok with an empty token", { body: { status: "ok", token: "" } }, "polling"],
    ["ok with a token that is no text", { body: { status: "ok", token: 42 } }, "polling"],
    ["a server error that is not JSON", { status: 500, text: "<h1>oops</h1>" }, "polling"],
    ["a JSON array", { body: ["ok"] }, "polling"],
    ["null", { text: "null" }, "polling"],
    ["a number", { text: "42" }, "polling"],
    ["a text", { text: '"ok"' }, "polling"],
    ["a status that is an object", { body: { status: { value: "ok" }, token: "tok" } }, "polling"],
    ["ok with an object token", { body: { status: "ok", token: { value: "tok" } } }, "polling"],
    ["ok with a null token", { body: { status: "ok", token: null } }, "polling"],
    ["no connection", "network-error", "polling"],
    ["expired", { body: { status: "expired" } }, "ended"],
    ["expired with status 410", { status: 410, body: { status: "expired" } }, "ended"],
  ])("%s: the attempt goes on polling or ends without a write", async (_, answer, outcome) => {
    cloud.route("GET /auth/token", answer);
    await startAttempt();
    await ticks(3);
    expect(polls()).toBe(outcome === "polling" ? 3 : 1);
    expect(polling).toEqual(outcome === "polling" ? [true] : [true, false]);
    expect(writes()).toEqual([]);
    expect(notified).toBe(0);
  });

  it("stores the sign-in, applies the service configuration in order, then calls back and notifies", async () => {
    const order: string[] = [];
    unsubscribe();
    unsubscribe = subscribeAuthChange(() => order.push("notified"));
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    backend.bridge.handle("write_prompt_file", (args) => {
      if (args.key === "prompt_bogus") throw "unknown prompt key: prompt_bogus";
      return null;
    });
    cloud.route("GET /auth/token", {
      body: { status: "ok", token: "tok-1", email: "ada@example.com", name: "Ada", image_url: "https://img.example/a.png" },
    });
    cloud.route("GET /api/v1/user/status", {
      body: {
        plan: "pro",
        config: { prompt_general: "Be brief.", prompts_version: "3", asr_source: "local", max_len: 5, prompt_bogus: "y", language: "" },
      },
    });
    await startAttempt(() => order.push("signed in"));
    await ticks(1);
    expect(polling).toEqual([true, false]);
    await vi.waitFor(() => expect(order).toEqual(["signed in", "notified"]));
    expect(writes()).toEqual([
      "auth_token=tok-1",
      "auth_user_email=ada@example.com",
      "auth_user_name=Ada",
      "auth_user_image=https://img.example/a.png",
      "openai_api_key=",
      "file:prompt_general=Be brief.",
      "file:prompts_version=3",
      "asr_source=local",
      "file:prompt_bogus=y",
      "language=",
    ]);
    expect(warn).toHaveBeenCalledWith("Failed to apply config key prompt_bogus:", "unknown prompt key: prompt_bogus");
    expect(cloud.requestsTo("/api/v1/user/status")[0].headers.authorization).toBe("Bearer tok-1");
    await ticks(3);
    expect(polls()).toBe(1);
  });

  it("leaves the profile settings alone when the reply has no profile", async () => {
    backend.settings.auth_user_name = "";
    cloud.route("GET /auth/token", { body: { status: "ok", token: "tok-2", name: "", email: null } });
    await startAttempt();
    await ticks(1);
    await vi.waitFor(() => expect(notified).toBe(1));
    expect(writes()).toEqual(["auth_token=tok-2", "openai_api_key="]);
  });

  it.each<[string, CloudAnswer]>([
    ["no connection", "network-error"],
    ["a body that is not JSON", { status: 502, text: "Bad Gateway" }],
  ])("signs in without configuration when the user status fails: %s", async (_, answer) => {
    cloud.route("GET /auth/token", { body: { status: "ok", token: "tok-3" } });
    cloud.route("GET /api/v1/user/status", answer);
    await startAttempt();
    await ticks(1);
    await vi.waitFor(() => expect(notified).toBe(1));
    expect(writes()).toEqual(["auth_token=tok-3"]);
  });

  it.each<[string, string]>([
    ["null", "null"],
    ["a number", "7"],
    ["an array", '[{"config":{"language":"de"}}]'],
    ["no config", '{"plan":"pro"}'],
    ["a null config", '{"config":null}'],
    ["a config that is a number", '{"config":3}'],
    ["a config that is an array", '{"config":[["language","de"]]}'],
    ["a config that is a text", '{"config":"language=de"}'],
  ])("signs in without configuration when the user status is %s", async (_, text) => {
    cloud.route("GET /auth/token", { body: { status: "ok", token: "tok-4" } });
    cloud.route("GET /api/v1/user/status", { text });
    await startAttempt();
    await ticks(1);
    await vi.waitFor(() => expect(notified).toBe(1));
    expect(writes()).toEqual(["auth_token=tok-4", "openai_api_key="]);
  });

  it("stores only the profile members that are texts", async () => {
    cloud.route("GET /auth/token", {
      body: { status: "ok", token: "tok-5", email: { address: "a@b.c" }, name: 42, image_url: ["https://img.example/a.png"] },
    });
    cloud.route("GET /api/v1/user/status", { body: { config: { language: { code: "de" }, prompt_general: null, asr_source: "local" } } });
    await startAttempt();
    await ticks(1);
    await vi.waitFor(() => expect(notified).toBe(1));
    expect(writes()).toEqual(["auth_token=tok-5", "openai_api_key=", "asr_source=local"]);
  });

  it("ends the steps silently when the token cannot be stored", async () => {
    const signedIn = vi.fn();
    backend.bridge.handle("set_setting", () => {
      throw { message: "database is locked" };
    });
    cloud.route("GET /auth/token", { body: { status: "ok", token: "tok-4", email: "a@b.c" } });
    await startAttempt(signedIn);
    await ticks(1);
    await vi.advanceTimersByTimeAsync(0);
    expect(backend.bridge.callsOf("set_setting")).toHaveLength(1);
    expect(cloud.requestsTo("/api/v1/user/status")).toHaveLength(0);
    expect(signedIn).not.toHaveBeenCalled();
    expect(notified).toBe(0);
  });

  it("ignores replies that arrive after the attempt has ended: the success steps run once", async () => {
    const held: ((answer: CloudAnswer) => void)[] = [];
    cloud.route("GET /auth/token", () => new Promise<CloudAnswer>((answer) => held.push(answer)));
    await startAttempt();
    await ticks(3);
    expect(held).toHaveLength(3);
    held[1]({ body: { status: "ok", token: "tok-5" } });
    await vi.waitFor(() => expect(notified).toBe(1));
    held[0]({ body: { status: "ok", token: "tok-late" } });
    held[2]({ body: { status: "expired" } });
    await vi.advanceTimersByTimeAsync(0);
    expect(notified).toBe(1);
    expect(writes()).toEqual(["auth_token=tok-5", "openai_api_key="]);
    expect(polling).toEqual([true, false]);
  });

  it("stops polling when it is stopped, and a reply on its way changes nothing", async () => {
    let answer!: (reply: CloudAnswer) => void;
    cloud.route("GET /auth/token", () => new Promise<CloudAnswer>((settle) => (answer = settle)));
    const attempt = await startAttempt();
    await ticks(1);
    attempt.stop();
    answer({ body: { status: "ok", token: "tok-6" } });
    await ticks(5);
    expect(polls()).toBe(1);
    expect(writes()).toEqual([]);
  });

  it("never logs or hands the token to anything but set_setting and the Authorization header", async () => {
    const token = "tok-very-secret-123";
    const logged: unknown[] = [];
    for (const method of ["log", "info", "warn", "error", "debug"] as const) {
      vi.spyOn(console, method).mockImplementation((...args: unknown[]) => void logged.push(...args));
    }
    backend.bridge.handle("write_prompt_file", () => {
      throw "unknown prompt key: prompt_x";
    });
    cloud.route("GET /auth/token", { body: { status: "ok", token, name: "Ada" } });
    cloud.route("GET /api/v1/user/status", { body: { config: { prompt_x: "p" } } });
    await startAttempt();
    await ticks(1);
    await vi.waitFor(() => expect(notified).toBe(1));
    expect(logged.length).toBeGreaterThan(0);
    expect(JSON.stringify(logged.map(String))).not.toContain(token);
    const carriers = backend.bridge.calls.filter((call) => JSON.stringify(call.args).includes(token));
    expect(carriers.map((call) => `${call.command} ${call.args.key}`)).toEqual(["set_setting auth_token"]);
    expect(cloud.requests.filter((request) => request.url.includes(token))).toEqual([]);
  });
});

describe("sign-out", () => {
  it("empties the five keys in order, then notifies; nothing goes to the service", async () => {
    Object.assign(backend.settings, { auth_token: "t", auth_user_email: "e", asr_source: "local" });
    await signOut();
    expect(writes()).toEqual(["auth_token=", "auth_user_email=", "auth_user_name=", "auth_user_image=", "openai_api_key="]);
    expect(backend.settings.asr_source).toBe("local");
    expect(notified).toBe(1);
    expect(cloud.requests).toEqual([]);
  });

  it("stops at a refused write, without notifying, and passes the rejection on", async () => {
    backend.bridge.handle("set_setting", (args) => {
      if (args.key === "auth_user_email") throw { message: "disk full" };
      return null;
    });
    await expect(signOut()).rejects.toEqual({ message: "disk full" });
    expect(writes()).toEqual(["auth_token=", "auth_user_email="]);
    expect(notified).toBe(0);
  });
});

describe("auth listeners", () => {
  it("are called in the order they subscribed, until they unsubscribe", () => {
    const order: string[] = [];
    const first = subscribeAuthChange(() => order.push("first"));
    const second = subscribeAuthChange(() => order.push("second"));
    notifyAuthChange();
    first();
    notifyAuthChange();
    second();
    expect(order).toEqual(["first", "second", "second"]);
  });
});
