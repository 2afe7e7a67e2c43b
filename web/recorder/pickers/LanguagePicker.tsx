import { useEffect, useRef, useState } from "react";
import { filterTargets, type TranslationTarget } from "./targets";

interface LanguagePickerProps {
  /** The chosen language while translation is on, else null. */
  currentValue: string | null;
  onSelect: (value: string) => void;
  onTurnOff: () => void;
  onClose: () => void;
}

function Row({ label, marked, onClick }: { label: string; marked: boolean; onClick: () => void }) {
  return (
    <button
      type="button"
      onClick={onClick}
      className={`flex w-full items-center justify-between px-3 py-1.5 text-left text-xs transition-colors hover:bg-white/10 ${
        marked ? "text-white" : "text-white/80"
      }`}
    >
      <span>{label}</span>
      {marked && <span className="text-[#51a2ff]">✓</span>}
    </button>
  );
}

function Heading({ children, className = "" }: { children: string; className?: string }) {
  return <div className={`px-3 py-1 text-[10px] tracking-[0.05em] text-white/40 uppercase ${className}`}>{children}</div>;
}

/**
 * The translation-target panel with its search. Place it in the overlay's
 * column, which must be positioned: it floats centred above the pill. Escape
 * or a press outside it closes it.
 */
export function LanguagePicker({ currentValue, onSelect, onTurnOff, onClose }: LanguagePickerProps) {
  const [search, setSearch] = useState("");
  const panel = useRef<HTMLDivElement>(null);
  const field = useRef<HTMLInputElement>(null);
  const closeRef = useRef(onClose);
  closeRef.current = onClose;

  useEffect(() => {
    field.current?.focus();
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") closeRef.current();
    };
    const onPress = (event: MouseEvent) => {
      if (!panel.current?.contains(event.target as Node)) closeRef.current();
    };
    window.addEventListener("keydown", onKey);
    document.addEventListener("mousedown", onPress);
    return () => {
      window.removeEventListener("keydown", onKey);
      document.removeEventListener("mousedown", onPress);
    };
  }, []);

  const { popular, all } = filterTargets(search);
  const rows = (targets: TranslationTarget[]) =>
    targets.map((target) => (
      <Row
        key={target.value}
        label={target.label}
        marked={target.value === currentValue}
        onClick={() => onSelect(target.value)}
      />
    ));

  return (
    <div
      ref={panel}
      className="absolute bottom-12 left-1/2 z-50 flex h-[300px] w-[260px] -translate-x-1/2 flex-col overflow-hidden rounded-xl border border-white/10 bg-[#000000f2] shadow-[0_25px_50px_-12px_rgba(0,0,0,0.25)] backdrop-blur-[24px]"
    >
      <div className="border-b border-white/10 p-2">
        <input
          ref={field}
          value={search}
          onChange={(event) => setSearch(event.target.value)}
          placeholder="Search language..."
          className="w-full rounded-md bg-white/10 px-2.5 py-1.5 text-xs text-white outline-none placeholder:text-white/40 focus:bg-white/15"
        />
      </div>
      <div className="flex-1 overflow-y-auto py-1">
        <Row label="Don't translate" marked={currentValue === null} onClick={onTurnOff} />
        <div role="separator" className="m-1 h-px bg-white/10" />
        {popular.length === 0 && all.length === 0 && (
          <div className="py-4 text-center text-xs text-white/40">No matches</div>
        )}
        {popular.length > 0 && <Heading>Popular</Heading>}
        {rows(popular)}
        {all.length > 0 && <Heading className="mt-1">All Languages</Heading>}
        {rows(all)}
      </div>
    </div>
  );
}
