// The Vocabulary tab: the replacements and terms the cloud service keeps for
// the signed-in user. Every entry is shown as text, never as markup; the
// banner shows the latest failure and stays while the tab is shown.
import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import { useI18n } from "@shared/i18n";
import { rejectionText } from "@shared/backend";
import { SettingsCard } from "../common/layout";
import {
  addReplacement,
  addTerm,
  deleteVocabEntry,
  fetchVocab,
  type VocabId,
  type VocabReplacement,
  type VocabTerm,
} from "./vocabClient";

const fieldClass =
  "rounded-lg border border-[#e0d8ce] bg-white px-3 py-1.5 text-sm text-[#3d3529] outline-none placeholder:text-[#c4b8a8] focus:border-[#c4b8a8]";

/** The "×" of a replacement or a term. */
function RemoveButton({ what, onRemove, className = "" }: { what: string; onRemove: () => void; className?: string }) {
  return (
    <button
      type="button"
      aria-label={`Remove ${what}`}
      onClick={onRemove}
      className={`px-1 text-base leading-none text-[#c4b8a8] transition-colors duration-150 hover:text-[#8a7e72] ${className}`}
    >
      ×
    </button>
  );
}

interface FieldProps {
  value: string;
  placeholder: string;
  onChange: (text: string) => void;
  /** Enter, but not the Enter that ends an input method's composition. */
  onEnter: () => void;
  className: string;
}

function Field({ value, placeholder, onChange, onEnter, className }: FieldProps) {
  return (
    <input
      value={value}
      placeholder={placeholder}
      onChange={(event) => onChange(event.target.value)}
      onKeyDown={(event: KeyboardEvent) => {
        if (event.key === "Enter" && !event.nativeEvent.isComposing) onEnter();
      }}
      className={className}
    />
  );
}

/**
 * The listed entries followed by those added while the list was on its way
 * (which the list may or may not hold already), without the entries removed
 * meanwhile.
 */
function withListed<T extends { id: VocabId }>(listed: T[], shown: T[], removed: ReadonlySet<VocabId>): T[] {
  const listedIds = new Set(listed.map((entry) => entry.id));
  return [...listed.filter((entry) => !removed.has(entry.id)), ...shown.filter((entry) => !listedIds.has(entry.id))];
}

function unreadableEntries(count: number): string {
  return count === 1
    ? "1 dictionary entry could not be read and is not shown."
    : `${count} dictionary entries could not be read and are not shown.`;
}

export function VocabularyTab() {
  const { t } = useI18n();
  const [replacements, setReplacements] = useState<VocabReplacement[]>([]);
  const [terms, setTerms] = useState<VocabTerm[]>([]);
  const [from, setFrom] = useState("");
  const [to, setTo] = useState("");
  const [term, setTerm] = useState("");
  const [error, setError] = useState("");

  // Entries removed while the first list was on its way: a list read before the removal still names them.
  const removed = useRef(new Set<VocabId>());

  const fail = (failure: unknown) => setError(rejectionText(failure));

  useEffect(() => {
    fetchVocab().then((list) => {
      setReplacements((shown) => withListed(list.replacements, shown, removed.current));
      setTerms((shown) => withListed(list.terms, shown, removed.current));
      if (list.unreadable > 0) setError(unreadableEntries(list.unreadable));
    }, fail);
  }, []);

  const addReplacementEntry = async () => {
    const misheard = from.trim();
    const wanted = to.trim();
    if (misheard === "" || wanted === "" || replacements.some((entry) => entry.from === misheard)) return;
    try {
      const added = await addReplacement(misheard, wanted);
      setReplacements((list) => [...list, added]);
      setFrom("");
      setTo("");
    } catch (failure) {
      fail(failure);
    }
  };

  const addTermEntry = async () => {
    const word = term.trim();
    if (word === "" || terms.some((entry) => entry.word === word)) return;
    try {
      const added = await addTerm(word);
      setTerms((list) => [...list, added]);
      setTerm("");
    } catch (failure) {
      fail(failure);
    }
  };

  const remove = async (id: VocabId, kind: "replacement" | "term") => {
    try {
      await deleteVocabEntry(id);
      removed.current.add(id);
      if (kind === "replacement") setReplacements((list) => list.filter((entry) => entry.id !== id));
      else setTerms((list) => list.filter((entry) => entry.id !== id));
    } catch (failure) {
      fail(failure);
    }
  };

  return (
    <div className="mx-auto max-w-[672px] p-8">
      <div className="text-xs font-bold uppercase tracking-widest text-[#a09080]">{t("vocab.title")}</div>
      <h1 className="mt-1 text-2xl font-bold text-[#3d3529]">{t("vocab.title")}</h1>
      <p className="mt-1 text-sm text-[#8a7e72]">{t("vocab.desc")}</p>

      {error !== "" && (
        <div role="alert" className="mt-4 rounded-lg border border-red-200 bg-red-50 px-4 py-2 text-sm text-red-600 wrap-anywhere">
          {error}
        </div>
      )}

      <SettingsCard title={t("vocab.replacements")} description={t("vocab.replacements_desc")}>
        {replacements.length > 0 && (
          <ul className="mb-3 flex flex-col gap-2">
            {replacements.map((entry) => (
              <li
                key={entry.id}
                className="flex items-center gap-2 rounded-lg border border-[#e0d8ce] bg-white px-3 py-2 text-sm text-[#3d3529]"
              >
                <span className="font-medium wrap-anywhere">{entry.from}</span>
                <span className="text-[#c4b8a8]">→</span>
                <span className="font-medium wrap-anywhere">{entry.to}</span>
                <RemoveButton what={entry.from} onRemove={() => void remove(entry.id, "replacement")} className="ml-auto" />
              </li>
            ))}
          </ul>
        )}
        <div className="flex items-center gap-2">
          <Field
            value={from}
            placeholder={t("vocab.from_placeholder")}
            onChange={setFrom}
            onEnter={() => void addReplacementEntry()}
            className={`w-32 ${fieldClass}`}
          />
          <span className="text-[#c4b8a8]">→</span>
          <Field
            value={to}
            placeholder={t("vocab.to_placeholder")}
            onChange={setTo}
            onEnter={() => void addReplacementEntry()}
            className={`w-32 ${fieldClass}`}
          />
          <button
            type="button"
            onClick={() => void addReplacementEntry()}
            className="rounded-lg bg-[#3d3529] px-4 py-1.5 text-sm font-medium text-white transition-colors duration-150 hover:bg-[#5a5044]"
          >
            {t("vocab.add")}
          </button>
        </div>
      </SettingsCard>

      <SettingsCard title={t("vocab.terms")} description={t("vocab.terms_desc")}>
        <ul className="flex flex-wrap items-center gap-2">
          {terms.map((entry) => (
            <li
              key={entry.id}
              className="flex items-center gap-1 rounded-full border border-[#e0d8ce] bg-white py-1 pl-3 pr-2 text-sm text-[#3d3529]"
            >
              <span className="wrap-anywhere">{entry.word}</span>
              <RemoveButton what={entry.word} onRemove={() => void remove(entry.id, "term")} />
            </li>
          ))}
          <li className="rounded-full border border-dashed border-[#d0c8be] px-3 py-1">
            <Field
              value={term}
              placeholder={t("vocab.term_placeholder")}
              onChange={setTerm}
              onEnter={() => void addTermEntry()}
              className="w-28 bg-transparent text-sm text-[#3d3529] outline-none placeholder:text-[#c4b8a8]"
            />
          </li>
        </ul>
        <p className="mt-3 text-[11px] text-[#c4b8a8]">{t("vocab.term_hint")}</p>
      </SettingsCard>
    </div>
  );
}
