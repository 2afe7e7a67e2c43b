// The History tab: the stored dictations in day blocks, newest first, 30 at a
// time, with copy, export, retry, delete and a selected word turned into a
// vocabulary replacement; and how long history is kept.
import { useCallback, useEffect, useRef, useState } from "react";
import { retryHistory, saveHistoryAudio, type HistoryEntry } from "@shared/backend";
import { save } from "@shared/bridge/dialog";
import { useI18n } from "@shared/i18n";
import { addReplacement } from "../vocabulary/vocabClient";
import { exportFileName, groupByDay, historyCalendar } from "./dates";
import { hasAudio, withWordReplaced } from "./entries";
import { HistoryItem } from "./HistoryItem";
import { DocumentIcon } from "./icons";
import { RetentionCard } from "./RetentionCard";
import { useHistoryList } from "./useHistoryList";

/** How long the copy button shows its check mark. */
export const COPIED_MARK_MS = 1500;

export function HistoryTab() {
  const { t, currentLang } = useI18n();
  const list = useHistoryList();
  const [copiedId, setCopiedId] = useState<number>();
  const copiedTimer = useRef<ReturnType<typeof setTimeout>>(undefined);
  // One retry at a time shows; a retry of another entry takes the slot over.
  const [retrySlot, setRetrySlot] = useState<number>();
  const retrySlotRef = useRef<number>(undefined);

  const { reload } = list;
  useEffect(() => {
    reload().catch(() => {
      // The list stays as it is, and the load-more button waiting, until the tab opens again.
    });
  }, [reload]);
  useEffect(() => () => clearTimeout(copiedTimer.current), []);

  const setSlot = useCallback((id: number | undefined) => {
    retrySlotRef.current = id;
    setRetrySlot(id);
  }, []);

  // The items' handlers: the same functions for every item and every drawing.
  const { patchEntry, remove } = list;
  const copy = useCallback(async (entry: HistoryEntry, text: string) => {
    try {
      await navigator.clipboard.writeText(text);
    } catch {
      return;
    }
    clearTimeout(copiedTimer.current);
    setCopiedId(entry.id);
    copiedTimer.current = setTimeout(() => setCopiedId(undefined), COPIED_MARK_MS);
  }, []);

  const download = useCallback(async (entry: HistoryEntry) => {
    if (!hasAudio(entry)) return;
    try {
      const target = await save({
        defaultPath: exportFileName(entry.created_at),
        filters: [{ name: "Opus Audio", extensions: ["opus"] }],
      });
      if (target === null || target === undefined) return;
      await saveHistoryAudio(entry.audio_path!, target);
    } catch (error) {
      console.error("download audio failed", error);
    }
  }, []);

  const retry = useCallback(
    async (entry: HistoryEntry) => {
      if (!hasAudio(entry) || retrySlotRef.current === entry.id) return;
      setSlot(entry.id);
      try {
        const text = await retryHistory(entry.id);
        patchEntry(entry.id, { raw_text: text, polished_text: null });
      } catch (error) {
        console.error("retry failed", error);
      } finally {
        setSlot(undefined);
      }
    },
    [patchEntry, setSlot],
  );

  const deleteEntry = useCallback(
    (entry: HistoryEntry) =>
      remove(entry.id).catch(() => {
        // The entry stays listed.
      }),
    [remove],
  );

  const addToDictionary = useCallback(
    async (entry: HistoryEntry, word: string, replacement: string) => {
      await addReplacement(word, replacement);
      patchEntry(entry.id, withWordReplaced(entry, word, replacement));
    },
    [patchEntry],
  );

  const calendar = historyCalendar(new Date(), { today: t("history.today"), yesterday: t("history.yesterday") });
  const groups = groupByDay(list.entries, calendar);

  return (
    <div className="mx-auto max-w-[672px] px-8 pb-8 pt-2">
      <h1 className="text-2xl font-bold text-[#3d3529]">{t("history.title")}</h1>
      <RetentionCard />

      <div className="mt-6">
        {list.entries.length === 0 && !list.loading && (
          <div className="flex flex-col items-center gap-2 py-12">
            <DocumentIcon size={32} className="text-[#c4b8a8]" />
            <p className="text-sm text-[#a09080]">{t("history.empty")}</p>
          </div>
        )}
        {groups.map((group) => (
          <section key={group.label} data-day className="mb-5">
            <h2 className="mb-2 text-xs font-semibold uppercase tracking-wide text-[#a09080]">{group.label}</h2>
            <ul className="divide-y divide-[#f0e8de] rounded-xl border border-[#e8e0d8] bg-white">
              {group.entries.map((entry) => (
                <HistoryItem
                  key={entry.id}
                  entry={entry}
                  time={calendar.timeLabel(entry.created_at)}
                  language={currentLang}
                  copied={copiedId === entry.id}
                  retrying={retrySlot === entry.id}
                  onCopy={copy}
                  onRetry={retry}
                  onDownload={download}
                  onDelete={deleteEntry}
                  onAddToDictionary={addToDictionary}
                />
              ))}
            </ul>
          </section>
        ))}
        {list.hasMore && (
          <button
            type="button"
            disabled={list.loading}
            onClick={() => void list.loadMore().catch(() => {})}
            className="w-full rounded-lg py-2 text-sm text-[#8a7e72] transition-colors duration-150 hover:bg-[#f9f5f0] disabled:opacity-50"
          >
            {list.loading ? "…" : t("history.load_more")}
          </button>
        )}
      </div>
    </div>
  );
}
