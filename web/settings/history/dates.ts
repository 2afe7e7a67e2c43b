// The history's times: `created_at` is UTC text as the database writes it
// ("2025-03-07 14:05:09"). It is read by hand, never by the browser's date
// parser (which reads that form as local time in some engines and rejects it
// in others), and shown in local time in the platform's default locale, not
// the interface language.
import type { HistoryEntry } from "@shared/backend";

const STORED_FORM = /^(\d{4})-(\d{2})-(\d{2}) (\d{2}):(\d{2}):(\d{2})$/;

/** The instant a stored `created_at` names, or undefined when it is not in the stored form. */
export function parseCreatedAt(createdAt: string): Date | undefined {
  const parts = STORED_FORM.exec(createdAt);
  if (!parts) return undefined;
  const [year, month, day, hours, minutes, seconds] = parts.slice(1).map(Number);
  return new Date(Date.UTC(year, month - 1, day, hours, minutes, seconds));
}

const DAY_MS = 86_400_000;

/** The local calendar date of an instant, as a key to compare days by. */
function localDay(date: Date): string {
  return `${date.getFullYear()}-${date.getMonth() + 1}-${date.getDate()}`;
}

export interface DayTexts {
  today: string;
  yesterday: string;
}

export interface HistoryCalendar {
  /** Today's or yesterday's text, or the local date in the locale's short numeric form. */
  dayLabel(createdAt: string): string;
  /** The local time as hour and minute, two digits each, 12- or 24-hour as the locale has it. */
  timeLabel(createdAt: string): string;
}

/**
 * The labels of one drawing of the list, as of `now`. Yesterday is the local
 * date 24 hours before now. `locale` undefined is the platform's default. A
 * `created_at` not in the stored form is its own day label, with no time.
 */
export function historyCalendar(now: Date, texts: DayTexts, locale?: string): HistoryCalendar {
  const dateForm = new Intl.DateTimeFormat(locale, { year: "numeric", month: "numeric", day: "numeric" });
  const timeForm = new Intl.DateTimeFormat(locale, { hour: "2-digit", minute: "2-digit" });
  const today = localDay(now);
  const yesterday = localDay(new Date(now.getTime() - DAY_MS));
  return {
    dayLabel(createdAt) {
      const date = parseCreatedAt(createdAt);
      if (!date) return createdAt;
      const day = localDay(date);
      if (day === today) return texts.today;
      if (day === yesterday) return texts.yesterday;
      return dateForm.format(date);
    },
    timeLabel(createdAt) {
      const date = parseCreatedAt(createdAt);
      return date ? timeForm.format(date) : "";
    },
  };
}

export interface DayGroup {
  label: string;
  entries: HistoryEntry[];
}

/** The entries in blocks of one day label each, blocks in the order their labels first occur. */
export function groupByDay(entries: readonly HistoryEntry[], calendar: HistoryCalendar): DayGroup[] {
  const groups = new Map<string, DayGroup>();
  for (const entry of entries) {
    const label = calendar.dayLabel(entry.created_at);
    let group = groups.get(label);
    if (!group) {
      group = { label, entries: [] };
      groups.set(label, group);
    }
    group.entries.push(entry);
  }
  return [...groups.values()];
}

/**
 * The file name the save dialog proposes for an entry's recording: the
 * stored UTC time with every ":" and white space made "-"
 * ("tarnwick-2025-03-07-14-05-09.opus"), with no folder.
 */
export function exportFileName(createdAt: string): string {
  return `tarnwick-${createdAt.replace(/[:\s]/g, "-")}.opus`;
}
