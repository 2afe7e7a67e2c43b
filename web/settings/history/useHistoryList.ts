// The History tab's list: the stored dictations, newest first, fetched 30 at
// a time on request.
import { useCallback, useRef, useState } from "react";
import { deleteHistory, getHistory, type HistoryEntry } from "@shared/backend";

export const PAGE_SIZE = 30;

export interface HistoryListState {
  entries: HistoryEntry[];
  /** True until a page comes back shorter than a full one. */
  hasMore: boolean;
  /** True while a page request is in flight; a failed request leaves it set. */
  loading: boolean;
}

export interface HistoryList extends HistoryListState {
  /** Loads the first page, replacing the list. */
  reload: () => Promise<void>;
  /** Loads the next page and appends it; nothing while a page loads or when there is no more. */
  loadMore: () => Promise<void>;
  /** Deletes the entry in the backend, then drops it from the list. A rejection reaches the caller. */
  remove: (id: number) => Promise<void>;
  /** Overwrites fields of the listed entry (the stored row stays as it is). */
  patchEntry: (id: number, fields: Partial<HistoryEntry>) => void;
}

export function useHistoryList(): HistoryList {
  const [state, setState] = useState<HistoryListState>({ entries: [], hasMore: true, loading: false });
  // The current state, read by the operations between two draws.
  const current = useRef(state);
  // The number of stored rows before the next page.
  const offset = useRef(0);

  const commit = useCallback((next: HistoryListState) => {
    current.current = next;
    setState(next);
  }, []);

  const fetchPage = useCallback(
    async (replace: boolean) => {
      commit({ ...current.current, loading: true });
      if (replace) offset.current = 0;
      const page = await getHistory({ limit: PAGE_SIZE, offset: offset.current });
      offset.current += page.length;
      const before = replace ? [] : current.current.entries;
      // Rows stored while the tab is open shift the pages, so a page can
      // repeat listed entries; each is listed once.
      const listed = new Set(before.map((entry) => entry.id));
      const entries = [...before, ...page.filter((entry) => !listed.has(entry.id))];
      commit({ entries, hasMore: page.length >= PAGE_SIZE, loading: false });
    },
    [commit],
  );

  const reload = useCallback(() => fetchPage(true), [fetchPage]);

  const loadMore = useCallback(async () => {
    if (current.current.loading || !current.current.hasMore) return;
    await fetchPage(false);
  }, [fetchPage]);

  const remove = useCallback(
    async (id: number) => {
      await deleteHistory(id);
      const { entries } = current.current;
      if (!entries.some((entry) => entry.id === id)) return;
      offset.current = Math.max(0, offset.current - 1);
      commit({ ...current.current, entries: entries.filter((entry) => entry.id !== id) });
    },
    [commit],
  );

  const patchEntry = useCallback(
    (id: number, fields: Partial<HistoryEntry>) => {
      const entries = current.current.entries.map((entry) => (entry.id === id ? { ...entry, ...fields } : entry));
      commit({ ...current.current, entries });
    },
    [commit],
  );

  return { ...state, reload, loadMore, remove, patchEntry };
}
