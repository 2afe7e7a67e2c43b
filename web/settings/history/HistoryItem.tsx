// One dictation of the history: its time, its text (as text, never as
// markup), the copy, export and "More" buttons, and the row that turns a
// word selected in the text into a vocabulary replacement. An item draws
// again only when its own props change, so a page added below the list
// draws only its own items.
import { memo, useState } from "react";
import type { HistoryEntry } from "@shared/backend";
import { t } from "@shared/i18n";
import { displayedText, hasAudio, selectedWord } from "./entries";
import { HistoryItemMenu } from "./HistoryItemMenu";
import { CheckIcon, CopyIcon, DownloadIcon } from "./icons";
import { itemButtonClass } from "./styles";

// The handlers are the tab's own, the same for every item; each is given the item's entry.
export interface HistoryItemProps {
  entry: HistoryEntry;
  /** The local time it was made, as the list shows it. */
  time: string;
  /** The interface language, so that the item draws again when it changes. */
  language: string;
  copied: boolean;
  retrying: boolean;
  onCopy: (entry: HistoryEntry, text: string) => void;
  onRetry: (entry: HistoryEntry) => void;
  onDownload: (entry: HistoryEntry) => void;
  onDelete: (entry: HistoryEntry) => void;
  /** Stores the replacement in the vocabulary; rejects when that fails. */
  onAddToDictionary: (entry: HistoryEntry, word: string, replacement: string) => Promise<void>;
}

export const HistoryItem = memo(function HistoryItem(props: HistoryItemProps) {
  const { entry, time, copied, retrying } = props;
  const [word, setWord] = useState("");
  const [replacement, setReplacement] = useState("");
  const text = displayedText(entry);
  const audio = hasAudio(entry);

  const takeSelection = () => {
    const found = selectedWord(window.getSelection()?.toString() ?? "", entry);
    if (found === undefined) return;
    setWord(found);
    setReplacement("");
  };

  return (
    <li data-entry={entry.id} className="group px-4 py-3 transition-colors duration-150 hover:bg-[#fbf7f2]">
      <div className="flex items-start gap-2">
        <span className="w-14 shrink-0 pt-0.5 text-[11px] font-medium tabular-nums text-[#a09080]">
          {time}
        </span>
        {retrying || (text === "" && audio) ? (
          // A recording kept without a text (cut off by a quit, say) waits for a retry.
          <p className="min-w-0 flex-1 text-sm italic leading-relaxed text-[#a09080]">
            {t(retrying ? "history.retrying" : "history.not_transcribed")}
          </p>
        ) : (
          <p
            onMouseUp={takeSelection}
            className="line-clamp-2 min-w-0 flex-1 whitespace-pre-line text-sm leading-relaxed text-[#3d3529] wrap-anywhere"
          >
            {text}
          </p>
        )}
        <div className="flex shrink-0 items-center gap-0.5 opacity-0 transition-opacity duration-150 group-hover:opacity-100 focus-within:opacity-100 has-[[aria-expanded=true]]:opacity-100">
          <button
            type="button"
            title={copied ? t("history.copied") : t("history.copy")}
            aria-label={copied ? t("history.copied") : t("history.copy")}
            disabled={retrying}
            onClick={() => props.onCopy(entry, text)}
            className={itemButtonClass}
          >
            {copied ? <CheckIcon size={16} className="text-green-600" /> : <CopyIcon size={16} />}
          </button>
          {audio && (
            <button
              type="button"
              title={t("history.download_audio")}
              aria-label={t("history.download_audio")}
              disabled={retrying}
              onClick={() => props.onDownload(entry)}
              className={itemButtonClass}
            >
              <DownloadIcon size={16} />
            </button>
          )}
          <HistoryItemMenu
            hasAudio={audio}
            disabled={retrying}
            onRetry={() => props.onRetry(entry)}
            onDelete={() => props.onDelete(entry)}
          />
        </div>
      </div>
      {word !== "" && (
        <ReplacementRow
          word={word}
          replacement={replacement}
          onChange={setReplacement}
          onCancel={() => setWord("")}
          onAdd={async (trimmed) => {
            await props.onAddToDictionary(entry, word, trimmed);
            setWord("");
            setReplacement("");
          }}
        />
      )}
    </li>
  );
});

interface ReplacementRowProps {
  word: string;
  replacement: string;
  onChange: (text: string) => void;
  onCancel: () => void;
  /** Adds the replacement (trimmed, not empty); a rejection keeps the row open. */
  onAdd: (replacement: string) => Promise<void>;
}

// Its texts are the same in every interface language.
function ReplacementRow({ word, replacement, onChange, onCancel, onAdd }: ReplacementRowProps) {
  const [adding, setAdding] = useState(false);

  const add = async () => {
    const trimmed = replacement.trim();
    if (trimmed === "" || adding) return;
    setAdding(true);
    try {
      await onAdd(trimmed);
    } catch (error) {
      console.error("add to dictionary failed", error);
    } finally {
      setAdding(false);
    }
  };

  return (
    <div className="mt-2 flex flex-wrap items-center gap-2 pl-14 text-xs text-[#8a7e72]">
      <span>
        把 "<span className="font-semibold text-[#3d3529]">{word}</span>" 换成
      </span>
      <input
        autoFocus
        value={replacement}
        placeholder="正确的词"
        onChange={(event) => onChange(event.target.value)}
        onKeyDown={(event) => {
          if (event.nativeEvent.isComposing) return;
          if (event.key === "Enter") void add();
          else if (event.key === "Escape") onCancel();
        }}
        className="w-28 rounded-md border border-[#e0d8ce] bg-white px-2 py-1 text-xs text-[#3d3529] outline-none placeholder:text-[#c4b8a8] focus:border-[#c4b8a8]"
      />
      <button
        type="button"
        disabled={adding || replacement.trim() === ""}
        onClick={() => void add()}
        className="rounded-md bg-[#3d3529] px-2.5 py-1 font-medium text-white transition-colors duration-150 hover:bg-[#5a5044] disabled:opacity-50"
      >
        加入词典
      </button>
      <button type="button" onClick={onCancel} className="transition-colors duration-150 hover:text-[#3d3529]">
        取消
      </button>
    </div>
  );
}
