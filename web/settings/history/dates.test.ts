import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { HistoryEntry } from "@shared/backend";
import { exportFileName, groupByDay, historyCalendar, parseCreatedAt } from "./dates";
import { replaceWord, selectedWord, withWordReplaced } from "./entries";

const entry = (id: number, created_at: string, fields: Partial<HistoryEntry> = {}): HistoryEntry => ({
  id,
  raw_text: `entry ${id}`,
  polished_text: null,
  language: null,
  duration_ms: null,
  source_app: "",
  audio_path: null,
  created_at,
  ...fields,
});

const texts = { today: "Today", yesterday: "Yesterday" };

describe("created_at", () => {
  const zone = process.env.TZ;
  beforeAll(() => {
    process.env.TZ = "Asia/Tokyo";
  });
  afterAll(() => {
    process.env.TZ = zone;
  });

  it.each([
    ["2025-03-07 14:05:09", Date.UTC(2025, 2, 7, 14, 5, 9)],
    ["2025-12-31 23:59:59", Date.UTC(2025, 11, 31, 23, 59, 59)],
    ["2024-02-29 00:00:00", Date.UTC(2024, 1, 29, 0, 0, 0)],
  ])("%s is read as UTC, whatever the local zone", (text, instant) => {
    expect(parseCreatedAt(text)?.getTime()).toBe(instant);
  });

  it.each(["2025-03-07T14:05:09", "2025-03-07 14:05", "2025-03-07 14:05:09Z", "07/03/2025 14:05:09", ""])(
    "%j is not the stored form",
    (text) => {
      expect(parseCreatedAt(text)).toBeUndefined();
    },
  );

  it("proposes the stored UTC time as the export's file name, without a folder", () => {
    expect(exportFileName("2025-03-07 14:05:09")).toBe("tarnwick-2025-03-07-14-05-09.opus");
    expect(exportFileName("2025-03-07\t14:05:09")).toBe("tarnwick-2025-03-07-14-05-09.opus");
  });
});

describe("day groups and time labels", () => {
  const zone = process.env.TZ;
  afterAll(() => {
    process.env.TZ = zone;
  });

  // Now: 2025-03-10 03:00 UTC, which is 12:00 in Tokyo (UTC+9) and 23:00 on
  // the 9th in New York (UTC-4 after the change to summer time on the 9th).
  const now = new Date(Date.UTC(2025, 2, 10, 3, 0, 0));

  it.each<[string, string, string, string, string]>([
    // zone, locale, created_at (UTC), day label, time label
    ["Asia/Tokyo", "de-DE", "2025-03-09 23:30:00", "Today", "08:30"],
    ["Asia/Tokyo", "de-DE", "2025-03-09 15:00:00", "Today", "00:00"],
    ["Asia/Tokyo", "de-DE", "2025-03-09 14:59:59", "Yesterday", "23:59"],
    ["Asia/Tokyo", "de-DE", "2025-03-08 15:00:00", "Yesterday", "00:00"],
    ["Asia/Tokyo", "de-DE", "2025-03-07 23:30:00", "8.3.2025", "08:30"],
    ["Asia/Tokyo", "en-US", "2025-03-07 23:30:00", "3/8/2025", "08:30 AM"],
    ["Asia/Tokyo", "en-US", "2025-03-07 14:05:09", "3/7/2025", "11:05 PM"],
    ["America/New_York", "en-US", "2025-03-10 02:00:00", "Today", "10:00 PM"],
    ["America/New_York", "en-US", "2025-03-09 03:30:00", "Yesterday", "10:30 PM"],
    ["America/New_York", "de-DE", "2025-03-07 23:30:00", "7.3.2025", "18:30"],
  ])("in %s (%s), %s is under %s at %s", (zone, locale, createdAt, day, time) => {
    process.env.TZ = zone;
    const calendar = historyCalendar(now, texts, locale);
    expect(calendar.dayLabel(createdAt)).toBe(day);
    expect(calendar.timeLabel(createdAt)).toBe(time);
  });

  it("groups in the order labels first occur, keeping the list order inside a block", () => {
    process.env.TZ = "Asia/Tokyo";
    const entries = [
      entry(6, "2025-03-10 01:00:00"),
      entry(5, "2025-03-09 16:00:00"),
      entry(4, "2025-03-09 10:00:00"),
      entry(3, "2025-03-01 10:00:00"),
      entry(2, "2025-03-09 12:00:00"), // out of order, as a later page of a shifted list can be
      entry(1, "not a time"),
    ];
    const groups = groupByDay(entries, historyCalendar(now, texts, "en-US"));
    expect(groups.map((group) => [group.label, group.entries.map((item) => item.id)])).toEqual([
      ["Today", [6, 5]],
      ["Yesterday", [4, 2]],
      ["3/1/2025", [3]],
      ["not a time", [1]],
    ]);
  });
});

describe("the selected word and its replacement", () => {
  const twentyUnits = "abcdefghijklmnopqrst";

  it.each<[string, string, string | undefined]>([
    ["a word of the text", "cat", "cat"],
    ["blanks around it", "  cat \n", "cat"],
    ["exactly 20 code units", twentyUnits, twentyUnits],
    ["21 code units", `${twentyUnits}u`, undefined],
    ["an emoji counted in code units (2 each)", "😀".repeat(11), undefined],
    ["white space alone", " \t\n ", undefined],
    ["text outside the entry", "dog", undefined],
    ["a selection over two entries", "cat\nentry 2", undefined],
  ])("%s", (_, selection, word) => {
    const text = `the cat ${twentyUnits}u ${"😀".repeat(11)}`;
    expect(selectedWord(selection, entry(1, "2025-03-07 14:05:09", { raw_text: text }))).toBe(word);
  });

  it("looks in the polished text when there is one", () => {
    const polished = entry(1, "2025-03-07 14:05:09", { raw_text: "teh cat", polished_text: "The cat." });
    expect(selectedWord("The", polished)).toBe("The");
    expect(selectedWord("teh", polished)).toBeUndefined();
  });

  it.each([
    ["cat Cat cat", "cat", "dog", "dog Cat dog"],
    ["aaa", "aa", "b", "ba"],
    ["cost: X", "X", "$&", "cost: $&"],
    ["cost: X", "X", "$1$$", "cost: $1$$"],
    ["a.b.c", ".", "*", "a*b*c"],
    ["no match", "zzz", "y", "no match"],
  ])("in %j, %j becomes %j literally", (text, word, replacement, result) => {
    expect(replaceWord(text, word, replacement)).toBe(result);
  });

  it("replaces in both texts, leaving an absent or empty polished text as it is", () => {
    const both = entry(1, "2025-03-07 14:05:09", { raw_text: "teh cat", polished_text: "Teh cat, teh." });
    expect(withWordReplaced(both, "teh", "the")).toEqual({ raw_text: "the cat", polished_text: "Teh cat, the." });
    const rawOnly = entry(2, "2025-03-07 14:05:09", { raw_text: "teh", polished_text: null });
    expect(withWordReplaced(rawOnly, "teh", "the")).toEqual({ raw_text: "the", polished_text: null });
    const empty = entry(3, "2025-03-07 14:05:09", { raw_text: "teh", polished_text: "" });
    expect(withWordReplaced(empty, "teh", "the")).toEqual({ raw_text: "the", polished_text: "" });
  });
});
