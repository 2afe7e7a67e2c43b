import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { changeLanguage } from "@shared/i18n";
import { settle } from "@shared/testing/settle";
import { installFakeBackend } from "../testing/fakeBackend";
import { installFakeCloud, type FakeCloud } from "../testing/fakeCloud";
import { NO_ENTRY_ID, UNREADABLE_LIST } from "./vocabClient";
import { VocabularyTab } from "./VocabularyTab";

let cloud: FakeCloud;
let settings: Record<string, string>;
let nextId: number;
// The bodies sent, as text: the fake cloud records requests without them.
let bodies: string[];

beforeEach(() => {
  ({ settings } = installFakeBackend({ auth_token: "tok", interface_language: "en" }));
  cloud = installFakeCloud();
  bodies = [];
  const faked = globalThis.fetch;
  globalThis.fetch = (input, init) => {
    if (init?.body !== undefined) bodies.push(String(init.body));
    return faked(input, init);
  };
  nextId = 100;
  cloud.route("GET /api/v1/vocab", {
    body: { replacements: [{ id: "r1", from: "teh", to: "the" }], terms: [{ id: "t1", word: "Tarnwick" }] },
  });
  cloud.route("POST /api/v1/vocab", () => ({ body: { id: `n${nextId++}` } }));
  changeLanguage("en");
});
afterEach(() => cloud.uninstall());

const field = (placeholder: string) => screen.getByPlaceholderText<HTMLInputElement>(placeholder);
const banner = () => screen.queryByRole("alert")?.textContent ?? "";
const posts = () => cloud.requests.filter((request) => request.method === "POST");
const replacementRows = () =>
  [...document.querySelectorAll("li")].filter((row) => row.textContent?.includes("→")).map((row) => row.textContent);
const termChips = () =>
  [...document.querySelectorAll("li")].filter((chip) => !chip.querySelector("input") && !chip.textContent?.includes("→")).map((chip) => chip.textContent);

async function openTab() {
  render(<VocabularyTab />);
  await settle();
}

async function addReplacement(from: string, to: string, how: "button" | "enter-from" | "enter-to" = "button") {
  fireEvent.change(field("Misheard word"), { target: { value: from } });
  fireEvent.change(field("Replace with"), { target: { value: to } });
  if (how === "button") fireEvent.click(screen.getByRole("button", { name: "Add" }));
  else fireEvent.keyDown(field(how === "enter-from" ? "Misheard word" : "Replace with"), { key: "Enter" });
  await settle();
}

async function addTerm(word: string) {
  fireEvent.change(field("Add term…"), { target: { value: word } });
  fireEvent.keyDown(field("Add term…"), { key: "Enter" });
  await settle();
}

describe("the lists", () => {
  it("shows the service's entries as text", async () => {
    cloud.route("GET /api/v1/vocab", {
      body: { replacements: [{ id: 1, from: "<b>x</b>", to: '<img src=x onerror="alert(1)">' }], terms: [{ id: 2, word: "<i>MCP</i>" }] },
    });
    await openTab();
    expect(replacementRows()).toEqual(['<b>x</b>→<img src=x onerror="alert(1)">×']);
    expect(termChips()).toEqual(["<i>MCP</i>×"]);
    expect(document.querySelector("main b, img, i, div b")).toBeNull();
  });

  it("takes a missing list as empty", async () => {
    cloud.route("GET /api/v1/vocab", { body: { terms: [{ id: "t1", word: "Tarnwick" }] } });
    await openTab();
    expect(replacementRows()).toEqual([]);
    expect(termChips()).toEqual(["Tarnwick×"]);
  });

  it("shows the refusal of the list in the banner", async () => {
    cloud.route("GET /api/v1/vocab", { status: 401, body: { error: "token expired" } });
    await openTab();
    expect(banner()).toBe("Failed to load dictionary (401)");
    expect(replacementRows()).toEqual([]);
  });
});

describe("without a sign-in", () => {
  it("opens empty, sends nothing, and asks to sign in on a change", async () => {
    settings.auth_token = "";
    await openTab();
    expect(replacementRows()).toEqual([]);
    expect(banner()).toBe("");
    await addReplacement("teh", "the");
    expect(banner()).toBe("Please sign in to use the dictionary.");
    expect(field("Misheard word").value).toBe("teh");
    expect(cloud.requests).toEqual([]);
  });
});

describe("adding", () => {
  it.each(["button", "enter-from", "enter-to"] as const)("a replacement by %s: trimmed, appended, fields emptied", async (how) => {
    await openTab();
    await addReplacement("  recieve ", " receive  ", how);
    expect(bodies.map((body) => JSON.parse(body))).toEqual([{ kind: "replacement", from: "recieve", to: "receive" }]);
    expect(replacementRows()).toEqual(["teh→the×", "recieve→receive×"]);
    expect([field("Misheard word").value, field("Replace with").value]).toEqual(["", ""]);
  });

  it.each<[string, string, string, boolean]>([
    ["the same misheard word", "teh", "THE", false],
    ["the same word after trimming", "  teh  ", "the", false],
    ["a word that differs in case", "Teh", "The", true],
    ["an empty misheard word", "   ", "the", false],
    ["an empty replacement", "hte", "  ", false],
  ])("%s is sent: %s", async (_, from, to, sent) => {
    await openTab();
    await addReplacement(from, to);
    expect(posts()).toHaveLength(sent ? 1 : 0);
    expect(banner()).toBe("");
  });

  it("a term on Enter, sent under from and listed under word with the reply's id", async () => {
    await openTab();
    await addTerm("  Kubernetes ");
    expect(bodies).toEqual(['{"kind":"term","from":"Kubernetes"}']);
    expect(termChips()).toEqual(["Tarnwick×", "Kubernetes×"]);
    expect(field("Add term…").value).toBe("");
    await addTerm("Tarnwick");
    await addTerm("   ");
    expect(posts()).toHaveLength(1);
    // The new chip carries the reply's id: removing it deletes that id.
    cloud.route("DELETE /api/v1/vocab/n100", {});
    fireEvent.click(screen.getByRole("button", { name: "Remove Kubernetes" }));
    await settle();
    expect(cloud.requests.at(-1)!.path).toBe("/api/v1/vocab/n100");
    expect(termChips()).toEqual(["Tarnwick×"]);
  });

  it("takes no Enter that ends an input method's composition", async () => {
    await openTab();
    fireEvent.change(field("Add term…"), { target: { value: "東京" } });
    fireEvent.keyDown(field("Add term…"), { key: "Enter", isComposing: true });
    await settle();
    expect(posts()).toEqual([]);
    fireEvent.keyDown(field("Add term…"), { key: "Enter" });
    await settle();
    expect(termChips()).toEqual(["Tarnwick×", "東京×"]);
  });

  it("keeps the fields and the list when the service refuses, with its reason in the banner", async () => {
    cloud.route("POST /api/v1/vocab", { status: 400, body: { error: "Too many entries" } });
    await openTab();
    await addReplacement("hte", "the");
    expect(banner()).toBe("Too many entries");
    expect(replacementRows()).toEqual(["teh→the×"]);
    expect(field("Misheard word").value).toBe("hte");
  });
});

describe("removing and the banner", () => {
  it("drops an entry on success, keeps it on a refusal, and the banner outlives a later success", async () => {
    cloud.route("DELETE /api/v1/vocab/r1", { status: 500, text: "" });
    await openTab();
    fireEvent.click(screen.getByRole("button", { name: "Remove teh" }));
    await settle();
    expect(banner()).toBe("Delete failed (500)");
    expect(replacementRows()).toEqual(["teh→the×"]);
    cloud.route("DELETE /api/v1/vocab/r1", {});
    fireEvent.click(screen.getByRole("button", { name: "Remove teh" }));
    await settle();
    expect(replacementRows()).toEqual([]);
    await addTerm("MCP");
    expect(termChips()).toEqual(["Tarnwick×", "MCP×"]);
    expect(banner()).toBe("Delete failed (500)");
  });

  it("shows the banner's text as text", async () => {
    cloud.route("POST /api/v1/vocab", { status: 400, body: { error: "<img src=x onerror=alert(1)>nope" } });
    await openTab();
    await addTerm("x");
    expect(banner()).toBe("<img src=x onerror=alert(1)>nope");
    expect(screen.getByRole("alert").querySelector("img")).toBeNull();
  });
});

describe("replies of another shape", () => {
  it.each<[string, string, string[], string[], string]>([
    ["a null term", '{"terms":[null]}', [], [], "1 dictionary entry could not be read and is not shown."],
    [
      "a misheard word that is an object",
      '{"replacements":[{"id":"r1","from":{"text":"teh"},"to":"the"},{"id":"r2","from":"hte","to":"the"}],"terms":[{"id":"t1","word":"Tarnwick"},7]}',
      ["hte→the×"],
      ["Tarnwick×"],
      "2 dictionary entries could not be read and are not shown.",
    ],
    ["null", "null", [], [], UNREADABLE_LIST],
    ["a number", "42", [], [], UNREADABLE_LIST],
    ["a list that is an object", '{"replacements":{"id":"r1"},"terms":[]}', [], [], UNREADABLE_LIST],
    ["no arrays", "{}", [], [], ""],
  ])("a list reply with %s leaves the tab working", async (_, reply, rows, chips, shown) => {
    cloud.route("GET /api/v1/vocab", { text: reply });
    await openTab();
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Vocabulary");
    expect(replacementRows()).toEqual(rows);
    expect(termChips()).toEqual(chips);
    expect(banner()).toBe(shown);
    await addTerm("MCP");
    expect(termChips()).toEqual([...chips, "MCP×"]);
  });

  it("keeps the fields when the service confirms an add without an entry id", async () => {
    cloud.route("POST /api/v1/vocab", { text: '{"id":{"new":true}}' });
    await openTab();
    await addReplacement("hte", "the");
    expect(banner()).toBe(NO_ENTRY_ID);
    expect(replacementRows()).toEqual(["teh→the×"]);
    expect(field("Misheard word").value).toBe("hte");
  });
});

describe("a first list slower than the user", () => {
  /** Holds the list until the test answers it with `body`. */
  function holdList(): (body: unknown) => Promise<void> {
    let answer!: (body: unknown) => void;
    cloud.route("GET /api/v1/vocab", () => new Promise((resolve) => (answer = (body) => resolve({ body }))));
    return async (body) => {
      answer(body);
      // The reply's body is read over a few turns of the event loop.
      await act(() => new Promise((resolve) => setTimeout(resolve, 0)));
    };
  }

  it("keeps the entries added while it was on its way, so a second add sends no duplicate", async () => {
    const answerList = holdList();
    await openTab();
    await addReplacement("recieve", "receive");
    await addTerm("Kubernetes");
    await answerList({ replacements: [{ id: "r1", from: "teh", to: "the" }], terms: [{ id: "t1", word: "Tarnwick" }] });
    expect(replacementRows()).toEqual(["teh→the×", "recieve→receive×"]);
    expect(termChips()).toEqual(["Tarnwick×", "Kubernetes×"]);
    await addReplacement("recieve", "receive");
    await addTerm("Kubernetes");
    await addTerm("Tarnwick");
    expect(posts()).toHaveLength(2);
  });

  it("shows an entry once when the list already holds one added meanwhile, and none removed meanwhile", async () => {
    const answerList = holdList();
    await openTab();
    await addTerm("Kubernetes");
    await addTerm("MCP");
    cloud.route("DELETE /api/v1/vocab/n101", {});
    fireEvent.click(screen.getByRole("button", { name: "Remove MCP" }));
    await settle();
    await answerList({ terms: [{ id: "t1", word: "Tarnwick" }, { id: "n100", word: "Kubernetes" }, { id: "n101", word: "MCP" }] });
    expect(termChips()).toEqual(["Tarnwick×", "Kubernetes×"]);
  });
});

describe("texts", () => {
  it("follows the interface language", async () => {
    await openTab();
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Vocabulary");
    await act(async () => changeLanguage("fr"));
    expect(screen.getByRole("heading", { level: 1 }).textContent).not.toBe("Vocabulary");
    expect(screen.queryByText("Replacements")).toBeNull();
  });
});

