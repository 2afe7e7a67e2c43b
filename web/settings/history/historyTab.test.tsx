import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { HistoryEntry } from "@shared/backend";
import type { FakeBridge } from "@shared/bridge/fake";
import { changeLanguage } from "@shared/i18n";
import { settle } from "@shared/testing/settle";
import { installFakeBackend } from "../testing/fakeBackend";
import { installFakeCloud, type FakeCloud } from "../testing/fakeCloud";
import { HistoryTab } from "./HistoryTab";
import { PAGE_SIZE } from "./useHistoryList";

// The stored history behind the fake bridge: get_history pages it by id,
// newest first, with limit and offset as the backend does.
let stored: HistoryEntry[];
let settings: Record<string, string>;
let bridge: FakeBridge;
let cloud: FakeCloud;
let clipboard: { writeText: ReturnType<typeof vi.fn> };

function row(id: number, fields: Partial<HistoryEntry> = {}): HistoryEntry {
  return {
    id,
    raw_text: `dictation ${id}`,
    polished_text: null,
    language: null,
    duration_ms: null,
    source_app: "",
    audio_path: `${1741529159000 + id}.opus`,
    created_at: "2025-03-07 14:05:09",
    ...fields,
  };
}

const store = (count: number) => {
  stored = Array.from({ length: count }, (_, index) => row(index + 1));
};

beforeEach(() => {
  store(0);
  ({ bridge, settings } = installFakeBackend({ interface_language: "en", auth_token: "tok" }));
  bridge.handle("get_history", ({ limit, offset }) => {
    const newestFirst = [...stored].sort((a, b) => b.id - a.id);
    return newestFirst.slice(Number(offset), Number(offset) + Number(limit)).map((entry) => ({ ...entry }));
  });
  bridge.handle("delete_history", ({ id }) => {
    stored = stored.filter((entry) => entry.id !== id);
    return null;
  });
  cloud = installFakeCloud();
  clipboard = { writeText: vi.fn(async () => {}) };
  Object.defineProperty(navigator, "clipboard", { value: clipboard, configurable: true });
  changeLanguage("en");
});
afterEach(() => cloud.uninstall());

async function openTab() {
  const view = render(<HistoryTab />);
  await settle();
  return view;
}

const listedIds = () =>
  [...document.querySelectorAll("li[data-entry]")].map((item) => Number(item.getAttribute("data-entry")));
const item = (id: number) => document.querySelector<HTMLElement>(`li[data-entry="${id}"]`)!;
// Found by its text: role queries over a long list are slow in jsdom.
const loadMoreButton = () =>
  [...document.querySelectorAll("button")].find((button) => ["Load more", "…"].includes(button.textContent ?? "")) ?? null;
const offsets = () => bridge.callsOf("get_history").map((call) => [call.args.limit, call.args.offset]);

async function loadMore() {
  fireEvent.click(loadMoreButton()!);
  await settle();
}

async function chooseFromMenu(id: number, name: string) {
  fireEvent.click(item(id).querySelector('button[aria-label="More"]')!);
  const choice = [...item(id).querySelectorAll("[role=menuitem]")].find((entry) => entry.textContent === name);
  fireEvent.click(choice!);
  await settle();
}

describe("the list in pages of 30", () => {
  it.each<[number, number[][], number[]]>([
    // stored rows, the requests (limit, offset) until the button goes, rows listed after the first page
    [0, [[30, 0]], [0]],
    [1, [[30, 0]], [1]],
    [29, [[30, 0]], [29]],
    [30, [[30, 0], [30, 30]], [30, 30]],
    [31, [[30, 0], [30, 30]], [30, 31]],
    [61, [[30, 0], [30, 30], [30, 60]], [30, 60, 61]],
  ])("%i stored rows: requests %j, listed %j", async (count, requests, listed) => {
    store(count);
    await openTab();
    const seen = [listedIds().length];
    while (loadMoreButton()) {
      await loadMore();
      seen.push(listedIds().length);
    }
    expect(offsets()).toEqual(requests);
    expect(seen).toEqual(listed);
    expect(listedIds()).toEqual(stored.map((entry) => entry.id).sort((a, b) => b - a));
    expect(screen.queryByText("No recordings yet") !== null).toBe(count === 0);
  });

  it("shows the waiting button, not the empty state, while the first page is on its way", async () => {
    const page = bridge.hold("get_history");
    await openTab();
    expect(loadMoreButton()).toHaveProperty("disabled", true);
    expect(loadMoreButton()!.textContent).toBe("…");
    expect(screen.queryByText("No recordings yet")).toBeNull();
    fireEvent.click(loadMoreButton()!);
    await act(async () => page.resolve([]));
    expect(bridge.callsOf("get_history")).toHaveLength(1);
    expect(loadMoreButton()).toBeNull();
    expect(screen.getByText("No recordings yet")).toBeTruthy();
  });

  it("keeps waiting with what it has when a page fails", async () => {
    store(45);
    await openTab();
    bridge.handle("get_history", () => {
      throw { message: "database is locked" };
    });
    await loadMore();
    expect(listedIds()).toHaveLength(30);
    expect(loadMoreButton()!.textContent).toBe("…");
    expect(loadMoreButton()).toHaveProperty("disabled", true);
  });

  it("continues after a deleted entry without skipping a stored row", async () => {
    store(31);
    await openTab();
    await chooseFromMenu(20, "Delete");
    expect(bridge.lastCall("delete_history")!.args).toEqual({ id: 20 });
    expect(listedIds()).not.toContain(20);
    await loadMore();
    expect(offsets()).toEqual([[PAGE_SIZE, 0], [PAGE_SIZE, 29]]);
    expect(listedIds()).toEqual(stored.map((entry) => entry.id).sort((a, b) => b - a));
  });

  it("keeps an entry whose deletion fails, and its place in the paging", async () => {
    store(31);
    await openTab();
    bridge.handle("delete_history", () => {
      throw { message: "disk I/O error" };
    });
    await chooseFromMenu(20, "Delete");
    expect(listedIds()).toContain(20);
    await loadMore();
    expect(offsets().at(-1)).toEqual([PAGE_SIZE, 30]);
  });

  it("lists an entry once when a newer dictation shifted the pages", async () => {
    store(31);
    await openTab();
    stored.push(row(32));
    await loadMore();
    // The second page (offset 30) holds 2 again and 1; 32 shows the next time the tab opens.
    expect(listedIds()).toEqual(Array.from({ length: 31 }, (_, index) => 31 - index));
  });
});

describe("day blocks", () => {
  it("groups by local day in the pinned zone, with Today and Yesterday", async () => {
    const zone = process.env.TZ;
    process.env.TZ = "Asia/Tokyo";
    try {
      vi.useFakeTimers({ toFake: ["Date"] });
      vi.setSystemTime(new Date(Date.UTC(2025, 2, 10, 3, 0, 0))); // 12:00 in Tokyo
      stored = [
        row(4, { created_at: "2025-03-09 23:30:00" }), // 08:30 on the 10th in Tokyo
        row(3, { created_at: "2025-03-09 14:00:00" }), // 23:00 on the 9th
        row(2, { created_at: "2025-03-07 23:30:00" }), // the 8th
        row(1, { created_at: "2025-03-07 10:00:00" }), // the 7th
      ];
      await openTab();
      const blocks = [...document.querySelectorAll("section[data-day]")].map((block) => [
        block.querySelector("h2")!.textContent,
        [...block.querySelectorAll("li[data-entry]")].map((entry) => entry.getAttribute("data-entry")),
      ]);
      const date = (day: number) => new Intl.DateTimeFormat(undefined, { year: "numeric", month: "numeric", day: "numeric" }).format(new Date(2025, 2, day, 12));
      expect(blocks).toEqual([
        ["Today", ["4"]],
        ["Yesterday", ["3"]],
        [date(8), ["2"]],
        [date(7), ["1"]],
      ]);
      const time = new Intl.DateTimeFormat(undefined, { hour: "2-digit", minute: "2-digit" }).format(new Date(2025, 2, 10, 8, 30));
      expect(within(item(4)).getByText(time)).toBeTruthy();
    } finally {
      process.env.TZ = zone;
    }
  });

  it("labels the days in the interface language and redraws when it changes", async () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(new Date(Date.UTC(2025, 2, 10, 12, 0, 0)));
    stored = [row(1, { created_at: "2025-03-10 11:00:00" })];
    await openTab();
    expect(screen.getByText("Today")).toBeTruthy();
    await act(async () => changeLanguage("de"));
    expect(screen.queryByText("Today")).toBeNull();
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Verlauf");
    expect(item(1).querySelector("button")!.title).toBe("Kopieren");
  });
});

describe("an entry's text", () => {
  it("is shown as text, never as markup, with its line breaks kept by the style", async () => {
    const text = 'Line one\n<img src=x onerror="window.__injected=1"><b>bold</b> & more';
    stored = [row(1, { raw_text: text })];
    await openTab();
    const shown = within(item(1)).getByText((_, element) => element?.tagName === "P" && element.textContent === text);
    expect(shown.querySelector("img, b")).toBeNull();
    expect(shown.className).toContain("whitespace-pre-line");
    expect(shown.innerHTML).not.toContain("<br");
  });

  it("is the polished text when there is one, else the transcript", async () => {
    stored = [row(2, { raw_text: "teh raw", polished_text: "The polished." }), row(1, { raw_text: "only raw", polished_text: "" })];
    await openTab();
    expect(within(item(2)).getByText("The polished.")).toBeTruthy();
    expect(within(item(1)).getByText("only raw")).toBeTruthy();
  });
});

describe("copy", () => {
  it("writes the shown text and marks the button for 1,500 ms", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    stored = [row(1, { raw_text: "raw", polished_text: "Polished." })];
    await openTab();
    fireEvent.click(within(item(1)).getByRole("button", { name: "Copy" }));
    await settle();
    expect(clipboard.writeText).toHaveBeenCalledWith("Polished.");
    expect(within(item(1)).getByRole("button", { name: "Copied" })).toBeTruthy();
    await act(async () => vi.advanceTimersByTime(1499));
    expect(within(item(1)).queryByRole("button", { name: "Copied" })).not.toBeNull();
    await act(async () => vi.advanceTimersByTime(1));
    expect(within(item(1)).getByRole("button", { name: "Copy" })).toBeTruthy();
  });

  it("sets no mark when the clipboard refuses", async () => {
    clipboard.writeText.mockRejectedValue(new Error("not allowed"));
    stored = [row(1)];
    await openTab();
    fireEvent.click(within(item(1)).getByRole("button", { name: "Copy" }));
    await settle();
    expect(within(item(1)).queryByRole("button", { name: "Copied" })).toBeNull();
  });
});

describe("export", () => {
  it.each<[string, string | null, boolean]>([
    ["a chosen path", "/home/ada/Music/take.opus", true],
    ["a cancelled dialog", null, false],
  ])("with %s", async (_, chosen, saved) => {
    bridge.handle("plugin:dialog|save", () => chosen);
    bridge.handle("save_history_audio", () => null);
    stored = [row(1, { created_at: "2025-03-07 14:05:09", audio_path: "1741356309000.opus" })];
    await openTab();
    fireEvent.click(within(item(1)).getByRole("button", { name: "Download audio" }));
    await settle();
    expect(bridge.lastCall("plugin:dialog|save")!.args).toEqual({
      options: { defaultPath: "tarnwick-2025-03-07-14-05-09.opus", filters: [{ name: "Opus Audio", extensions: ["opus"] }] },
    });
    expect(bridge.callsOf("save_history_audio").map((call) => call.args)).toEqual(
      saved ? [{ fileName: "1741356309000.opus", targetPath: chosen }] : [],
    );
  });

  it.each([
    ["the dialog", "plugin:dialog|save", "Command plugin:dialog|save not allowed by ACL"],
    ["the copy", "save_history_audio", { message: "No such file or directory" }],
  ])("logs a failure of %s and shows nothing", async (_, failing, error) => {
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    bridge.handle("plugin:dialog|save", () => "/tmp/take.opus");
    bridge.handle("save_history_audio", () => null);
    bridge.handle(failing, () => {
      throw error;
    });
    stored = [row(1)];
    await openTab();
    fireEvent.click(within(item(1)).getByRole("button", { name: "Download audio" }));
    await settle();
    expect(log).toHaveBeenCalledWith("download audio failed", error);
  });

  it("is not offered, nor is retry, for an entry without a recording", async () => {
    stored = [row(1, { audio_path: null }), row(2, { audio_path: "" })];
    await openTab();
    for (const id of [1, 2]) {
      expect(within(item(id)).queryByRole("button", { name: "Download audio" })).toBeNull();
      fireEvent.click(within(item(id)).getByRole("button", { name: "More" }));
      expect(within(item(id)).getAllByRole("menuitem").map((entry) => entry.textContent)).toEqual(["Delete"]);
    }
  });
});

describe("the entry's menu", () => {
  it("closes on Escape, on a press outside it, and when an item is chosen", async () => {
    stored = [row(2), row(1)];
    await openTab();
    const more = item(1).querySelector<HTMLElement>('button[aria-label="More"]')!;
    const menu = () => item(1).querySelector("[role=menu]");
    fireEvent.click(more);
    fireEvent.mouseDown(menu()!);
    expect(menu()).not.toBeNull();
    fireEvent.keyDown(document, { key: "Escape" });
    expect(menu()).toBeNull();
    fireEvent.click(more);
    fireEvent.mouseDown(item(2));
    expect(menu()).toBeNull();
    fireEvent.click(more);
    fireEvent.click(more);
    expect(menu()).toBeNull();
    await chooseFromMenu(1, "Delete");
    expect(listedIds()).toEqual([2]);
    expect(document.querySelector("[role=menu]")).toBeNull();
  });
});

describe("retry", () => {
  it("shows the new text in place of the old, and Retrying… meanwhile with the buttons disabled", async () => {
    const retry = bridge.hold("retry_history");
    stored = [row(1, { raw_text: "old raw", polished_text: "Old polished." })];
    await openTab();
    await chooseFromMenu(1, "Retry");
    expect(within(item(1)).getByText("Retrying…")).toBeTruthy();
    for (const button of within(item(1)).getAllByRole("button")) expect(button).toHaveProperty("disabled", true);
    await act(async () => retry.resolve("Fresh text."));
    expect(bridge.callsOf("retry_history").map((call) => call.args)).toEqual([{ id: 1 }]);
    expect(within(item(1)).getByText("Fresh text.")).toBeTruthy();
    expect(within(item(1)).queryByText("Retrying…")).toBeNull();
    expect(within(item(1)).getByRole("button", { name: "Copy" })).toHaveProperty("disabled", false);
  });

  it("offers a recording kept without a text for a retry, and shows its text once transcribed", async () => {
    bridge.handle("retry_history", () => "Transcribed at last.");
    stored = [row(1, { raw_text: "", polished_text: null }), row(2, { raw_text: "", audio_path: null })];
    await openTab();
    expect(item(1).textContent).toContain("Not transcribed yet: choose Retry in the menu");
    expect(item(2).textContent).not.toContain("Not transcribed yet");
    await chooseFromMenu(1, "Retry");
    expect(within(item(1)).getByText("Transcribed at last.")).toBeTruthy();
    expect(item(1).textContent).not.toContain("Not transcribed yet");
  });

  it("keeps the old text when the service fails, and logs it", async () => {
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    const error = { message: "Cloud dictation failed after 3 attempts. Please check your network connection. Last error: HTTP 500: down" };
    bridge.handle("retry_history", () => {
      throw error;
    });
    stored = [row(1, { raw_text: "old text" })];
    await openTab();
    await chooseFromMenu(1, "Retry");
    expect(within(item(1)).getByText("old text")).toBeTruthy();
    expect(within(item(1)).queryByText("Retrying…")).toBeNull();
    expect(log).toHaveBeenCalledWith("retry failed", error);
  });

  it("moves the one slot to a second entry, and the end of either retry empties it", async () => {
    const answers = new Map<number, (text: string) => void>();
    bridge.handle("retry_history", ({ id }) => new Promise((resolve) => answers.set(Number(id), resolve)));
    stored = [row(1), row(2)];
    await openTab();
    await chooseFromMenu(1, "Retry");
    await chooseFromMenu(2, "Retry");
    expect(within(item(1)).queryByText("Retrying…")).toBeNull();
    expect(within(item(2)).getByText("Retrying…")).toBeTruthy();
    await act(async () => answers.get(1)!("one again"));
    expect(within(item(1)).getByText("one again")).toBeTruthy();
    expect(within(item(2)).queryByText("Retrying…")).toBeNull();
    await act(async () => answers.get(2)!("two again"));
    expect(within(item(2)).getByText("two again")).toBeTruthy();
  });
});

describe("retention", () => {
  const select = () => screen.getByRole<HTMLSelectElement>("combobox", { name: "Keep history" });

  it.each<[string | undefined, string]>([
    ["forever", "forever"],
    ["90days", "90days"],
    ["30days", "30days"],
    ["7days", "7days"],
    ["365days", "forever"],
    ["", "forever"],
    [undefined, "forever"],
  ])("a stored %j shows %j", async (value, shown) => {
    if (value !== undefined) settings.history_retention = value;
    await openTab();
    expect(select().value).toBe(shown);
    expect([...select().options].map((option) => [option.value, option.text])).toEqual([
      ["forever", "Forever"],
      ["90days", "90 days"],
      ["30days", "30 days"],
      ["7days", "7 days"],
    ]);
  });

  it("stores a choice, and keeps showing it when the write fails", async () => {
    await openTab();
    fireEvent.change(select(), { target: { value: "30days" } });
    await settle();
    expect(bridge.lastCall("set_setting")!.args).toEqual({ key: "history_retention", value: "30days" });
    bridge.handle("set_setting", () => {
      throw { message: "database is locked" };
    });
    fireEvent.change(select(), { target: { value: "7days" } });
    await settle();
    expect(select().value).toBe("7days");
    expect(settings.history_retention).toBe("30days");
    expect(bridge.callsOf("delete_history")).toEqual([]);
  });
});

describe("a selected word into the vocabulary", () => {
  const select = (id: number, text: string) => {
    vi.spyOn(window, "getSelection").mockReturnValue({ toString: () => text } as Selection);
    fireEvent.mouseUp(within(item(id)).getByText((_, element) => element?.tagName === "P"));
  };
  const field = (id: number) => within(item(id)).queryByPlaceholderText<HTMLInputElement>("正确的词");

  it.each<[string, string, boolean]>([
    ["20 code units of the text", "abcdefghijklmnopqrst", true],
    ["21 code units", "abcdefghijklmnopqrstu", false],
    ["white space alone", "   ", false],
    ["text not in this entry", "dictation 2", false],
  ])("%s: the row opens %s", async (_, selection, opens) => {
    stored = [row(1, { raw_text: "say abcdefghijklmnopqrstu now" })];
    await openTab();
    select(1, selection);
    await settle();
    expect(field(1) !== null).toBe(opens);
    if (opens) {
      expect(item(1).textContent).toContain(`把 "${selection}" 换成`);
      expect(document.activeElement).toBe(field(1));
    }
  });

  it("adds the replacement and shows it in the entry's texts, literally and case-sensitively", async () => {
    cloud.route("POST /api/v1/vocab", { body: { id: "v1" } });
    stored = [row(1, { raw_text: "cat Cat cat", polished_text: "cat, Cat and cat." })];
    await openTab();
    select(1, " cat ");
    await settle();
    fireEvent.change(field(1)!, { target: { value: "  $& dog " } });
    fireEvent.keyDown(field(1)!, { key: "Enter" });
    await settle();
    expect(cloud.requests.map((request) => request.method)).toEqual(["POST"]);
    expect(within(item(1)).getByText("$& dog, Cat and $& dog.")).toBeTruthy();
    expect(field(1)).toBeNull();
    // Copy takes the patched text; the stored row is untouched.
    fireEvent.click(within(item(1)).getByRole("button", { name: "Copy" }));
    expect(clipboard.writeText).toHaveBeenCalledWith("$& dog, Cat and $& dog.");
    expect(stored[0].polished_text).toBe("cat, Cat and cat.");
  });

  it("keeps the row open and logs when the vocabulary refuses, as when nobody is signed in", async () => {
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    settings.auth_token = "";
    stored = [row(1, { raw_text: "teh cat" })];
    await openTab();
    select(1, "teh");
    await settle();
    fireEvent.change(field(1)!, { target: { value: "the" } });
    fireEvent.click(within(item(1)).getByRole("button", { name: "加入词典" }));
    await settle();
    expect(cloud.requests).toEqual([]);
    expect(log).toHaveBeenCalledWith("add to dictionary failed", expect.objectContaining({ message: "Please sign in to use the dictionary." }));
    expect(field(1)!.value).toBe("the");
    expect(within(item(1)).getByText("teh cat")).toBeTruthy();
  });

  it("sends nothing for a blank replacement, and closes with Escape or 取消", async () => {
    stored = [row(1, { raw_text: "teh cat" })];
    await openTab();
    select(1, "teh");
    await settle();
    fireEvent.change(field(1)!, { target: { value: "   " } });
    expect(within(item(1)).getByRole("button", { name: "加入词典" })).toHaveProperty("disabled", true);
    fireEvent.keyDown(field(1)!, { key: "Enter" });
    await settle();
    expect(cloud.requests).toEqual([]);
    fireEvent.keyDown(field(1)!, { key: "Escape" });
    expect(field(1)).toBeNull();
    select(1, "cat");
    await settle();
    fireEvent.click(within(item(1)).getByRole("button", { name: "取消" }));
    expect(field(1)).toBeNull();
  });

  it("sends one request at a time per entry", async () => {
    let answer!: () => void;
    cloud.route("POST /api/v1/vocab", () => new Promise((resolve) => (answer = () => resolve({ body: { id: 7 } }))));
    stored = [row(1, { raw_text: "teh cat" })];
    await openTab();
    select(1, "teh");
    await settle();
    fireEvent.change(field(1)!, { target: { value: "the" } });
    fireEvent.keyDown(field(1)!, { key: "Enter" });
    await settle();
    expect(within(item(1)).getByRole("button", { name: "加入词典" })).toHaveProperty("disabled", true);
    fireEvent.keyDown(field(1)!, { key: "Enter" });
    await settle();
    await act(async () => answer());
    expect(cloud.requests).toHaveLength(1);
    expect(within(item(1)).getByText("the cat")).toBeTruthy();
  });
});
