import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { FakeBridge } from "@shared/bridge/fake";
import { rejectionText } from "@shared/backend";
import { installFakeBackend } from "../testing/fakeBackend";
import { installFakeCloud, type CloudAnswer, type FakeCloud } from "../testing/fakeCloud";
import {
  addReplacement,
  addTerm,
  deleteVocabEntry,
  fetchVocab,
  MAX_ENTRY_TEXT,
  MAX_REASON,
  NO_ENTRY_ID,
  SIGN_IN_NEEDED,
  UNREADABLE_LIST,
} from "./vocabClient";

let bridge: FakeBridge;
let cloud: FakeCloud;
let settings: Record<string, string>;

beforeEach(() => {
  ({ bridge, settings } = installFakeBackend({ auth_token: "tok-123" }));
  cloud = installFakeCloud();
  window.__tarnwickCloudBase = "http://127.0.0.1:41000";
});
afterEach(() => {
  cloud.uninstall();
  delete window.__tarnwickCloudBase;
});

const failure = (promise: Promise<unknown>) => promise.then(() => "resolved", rejectionText);

describe("without a sign-in", () => {
  it.each(["", undefined])("(token %j) lists nothing and sends nothing", async (token) => {
    if (token === undefined) delete settings.auth_token;
    else settings.auth_token = token;
    expect(await fetchVocab()).toEqual({ replacements: [], terms: [], unreadable: 0 });
    expect(await failure(addReplacement("teh", "the"))).toBe(SIGN_IN_NEEDED);
    expect(await failure(addTerm("Tarnwick"))).toBe(SIGN_IN_NEEDED);
    expect(await failure(deleteVocabEntry("r1"))).toBe(SIGN_IN_NEEDED);
    expect(cloud.requests).toEqual([]);
    expect(SIGN_IN_NEEDED).toBe("Please sign in to use the dictionary.");
  });

  it("reads the token afresh before every call", async () => {
    cloud.route("POST /api/v1/vocab", { body: { id: 1 } });
    await addTerm("one");
    settings.auth_token = "tok-456";
    await addTerm("two");
    settings.auth_token = "";
    await failure(addTerm("three"));
    expect(cloud.requests.map((request) => request.headers.authorization)).toEqual(["Bearer tok-123", "Bearer tok-456"]);
    expect(bridge.callsOf("get_settings")).toHaveLength(3);
  });

  it("fails with the backend's message when the settings cannot be read", async () => {
    bridge.handle("get_settings", () => {
      throw { message: "poisoned lock: another task failed inside" };
    });
    expect(await failure(fetchVocab())).toBe("poisoned lock: another task failed inside");
    expect(cloud.requests).toEqual([]);
  });
});

describe("requests", () => {
  it("lists with the token as a bearer credential, at the page's cloud base", async () => {
    const list = { replacements: [{ id: "r1", from: "teh", to: "the" }], terms: [{ id: 7, word: "Tarnwick" }] };
    cloud.route("GET /api/v1/vocab", { body: list });
    expect(await fetchVocab()).toEqual({ ...list, unreadable: 0 });
    const [request] = cloud.requests;
    expect([request.method, request.url, request.headers, request.credentials]).toEqual([
      "GET",
      "http://127.0.0.1:41000/api/v1/vocab",
      { authorization: "Bearer tok-123" },
      "omit",
    ]);
  });

  it.each<[string, () => Promise<unknown>, string, unknown]>([
    [
      "a replacement",
      () => addReplacement("teh", "the"),
      '{"kind":"replacement","from":"teh","to":"the"}',
      { id: "r9", from: "teh", to: "the" },
    ],
    ["a term, under from", () => addTerm("Tarnwick"), '{"kind":"term","from":"Tarnwick"}', { id: "r9", word: "Tarnwick" }],
  ])("adds %s: the body's keys in order, the entry made of the reply's id", async (_, add, body, entry) => {
    let sent: string | undefined;
    const realFetch = globalThis.fetch;
    globalThis.fetch = (input, init) => {
      sent = String(init?.body);
      return realFetch(input, init);
    };
    cloud.route("POST /api/v1/vocab", { body: { id: "r9", created: true } });
    expect(await add()).toEqual(entry);
    expect(sent).toBe(body);
    expect(cloud.requests[0].headers).toEqual({ authorization: "Bearer tok-123", "content-type": "application/json" });
  });

  it.each<[string, string | number, string]>([
    ["a slash, a question mark and a hash", "a/b?c#d", "/api/v1/vocab/a%2Fb%3Fc%23d"],
    ["a number", 42, "/api/v1/vocab/42"],
    ["dots inside", "v1..2", "/api/v1/vocab/v1..2"],
    ["spaces and non-ASCII", "ä b", "/api/v1/vocab/%C3%A4%20b"],
  ])("deletes an id with %s under its own encoded path", async (_, id, path) => {
    cloud.route(`DELETE ${path}`, {});
    await deleteVocabEntry(id);
    const [request] = cloud.requests;
    expect([request.method, request.url, request.path]).toEqual(["DELETE", `http://127.0.0.1:41000${path}`, path]);
    expect(request.headers).toEqual({ authorization: "Bearer tok-123" });
  });

  it.each(["", ".", ".."])("sends no removal for the id %j, which would name the list or its parent", async (id) => {
    expect(await failure(deleteVocabEntry(id))).toBe(`Cannot delete an entry whose id is "${id}"`);
    expect(cloud.requests).toEqual([]);
  });
});

describe("error texts", () => {
  it.each<[string, string, () => Promise<unknown>, CloudAnswer, string]>([
    ["a refused list", "GET /api/v1/vocab", fetchVocab, { status: 401, body: { error: "token expired" } }, "Failed to load dictionary (401)"],
    ["a list that is not JSON", "GET /api/v1/vocab", fetchVocab, { status: 200, text: "<html>" }, "not valid JSON"],
    ["a refusal with its reason", "POST /api/v1/vocab", () => addTerm("x"), { status: 400, body: { error: "Already in your dictionary" } }, "Already in your dictionary"],
    ["a refusal that is not JSON", "POST /api/v1/vocab", () => addTerm("x"), { status: 500, text: "Internal Server Error" }, "Add failed (500)"],
    ["a refusal with an empty reason", "POST /api/v1/vocab", () => addTerm("x"), { status: 500, body: { error: "" } }, "Add failed (500)"],
    ["a refusal whose reason is not text", "POST /api/v1/vocab", () => addTerm("x"), { status: 422, body: { error: { code: 1 } } }, "Add failed (422)"],
    ["a refusal without a reason", "POST /api/v1/vocab", () => addReplacement("a", "b"), { status: 409, body: {} }, "Add failed (409)"],
    ["a refused removal", "DELETE /api/v1/vocab/r1", () => deleteVocabEntry("r1"), { status: 404, body: { error: "gone" } }, "Delete failed (404)"],
    ["a failed connection", "GET /api/v1/vocab", fetchVocab, "network-error", "Load failed"],
  ])("%s fails with the right text", async (_, endpoint, call, answer, text) => {
    cloud.route(endpoint, answer);
    expect(await failure(call())).toContain(text);
  });
});

describe("replies of another shape", () => {
  const long = "w".repeat(MAX_ENTRY_TEXT);
  it.each<[string, unknown, unknown]>([
    ["null", null, UNREADABLE_LIST],
    ["a number", 5, UNREADABLE_LIST],
    ["a text", "terms", UNREADABLE_LIST],
    ["an array", [{ id: 1, word: "x" }], UNREADABLE_LIST],
    ["an object without the arrays", {}, { replacements: [], terms: [], unreadable: 0 }],
    ["null arrays", { replacements: null, terms: null }, { replacements: [], terms: [], unreadable: 0 }],
    ["an object as a list", { replacements: {}, terms: [] }, UNREADABLE_LIST],
    ["a number as a list", { terms: 5 }, UNREADABLE_LIST],
    ["a null term", { terms: [null] }, { replacements: [], terms: [], unreadable: 1 }],
    [
      "terms of other shapes among good ones",
      {
        terms: [
          5, "Tarnwick", [], { word: "no id" }, { id: "t0" }, { id: "", word: "empty id" }, { id: {}, word: "object id" },
          { id: "t1", word: { text: "x" } }, { id: "t2", word: `${long}w` }, { id: "t3", word: long }, { id: 4, word: "MCP", extra: true },
        ],
      },
      { replacements: [], terms: [{ id: "t3", word: long }, { id: 4, word: "MCP" }], unreadable: 9 },
    ],
    [
      "replacements of other shapes among good ones",
      {
        replacements: [
          { id: "r1", from: { a: 1 }, to: "the" }, { id: "r2", from: "teh", to: null }, { id: "r3", from: "teh" },
          { id: 1.5, from: "teh", to: "the" }, { id: "r4", from: "", to: "" },
        ],
        terms: [{ id: "t1", word: "Tarnwick" }],
      },
      {
        replacements: [{ id: 1.5, from: "teh", to: "the" }, { id: "r4", from: "", to: "" }],
        terms: [{ id: "t1", word: "Tarnwick" }],
        unreadable: 3,
      },
    ],
  ])("a list reply of %s is checked before use", async (_, body, expected) => {
    cloud.route("GET /api/v1/vocab", { text: JSON.stringify(body) });
    const read = fetchVocab();
    if (typeof expected === "string") expect(await failure(read)).toBe(expected);
    else expect(await read).toEqual(expected);
  });

  it.each<[string, unknown]>([
    ["no id", {}],
    ["a null id", { id: null }],
    ["an empty id", { id: "" }],
    ["an object id", { id: { value: 1 } }],
    ["an array id", { id: [1] }],
    ["a boolean id", { id: true }],
    ["an id too long", { id: "i".repeat(MAX_ENTRY_TEXT + 1) }],
    ["null", null],
    ["a number", 42],
  ])("an add confirmed with %s fails, for a replacement and for a term", async (_, body) => {
    cloud.route("POST /api/v1/vocab", { text: JSON.stringify(body) });
    expect(await failure(addReplacement("teh", "the"))).toBe(NO_ENTRY_ID);
    expect(await failure(addTerm("Tarnwick"))).toBe(NO_ENTRY_ID);
  });

  it("takes an id of 0 as the entry's id", async () => {
    cloud.route("POST /api/v1/vocab", { body: { id: 0 } });
    expect(await addTerm("Tarnwick")).toEqual({ id: 0, word: "Tarnwick" });
  });

  it("cuts a refusal's reason that is too long, never inside a character", async () => {
    const reason = `${"r".repeat(MAX_REASON - 1)}😀 and much more`;
    cloud.route("POST /api/v1/vocab", { status: 400, body: { error: reason } });
    expect(await failure(addTerm("x"))).toBe(`${"r".repeat(MAX_REASON - 1)}…`);
    cloud.route("POST /api/v1/vocab", { status: 400, body: { error: "r".repeat(MAX_REASON) } });
    expect(await failure(addTerm("x"))).toBe("r".repeat(MAX_REASON));
  });
});
