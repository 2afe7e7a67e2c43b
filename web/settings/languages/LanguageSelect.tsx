import { selectClass } from "../common/styles";
import { popularLanguages, speechLanguages, type SpeechLanguage } from "./speechLanguages";

const popularCodes = new Set(popularLanguages.map((language) => language.code));
const otherLanguages = speechLanguages.filter((language) => !popularCodes.has(language.code));

/** A group of the list, set apart by a dash rather than named. */
function LanguageGroup({ languages }: { languages: readonly SpeechLanguage[] }) {
  return (
    <optgroup label="—">
      {languages.map((language) => (
        <option key={language.code} value={language.code}>
          {language.label}
        </option>
      ))}
    </optgroup>
  );
}

interface LanguageSelectProps {
  /** The stored `language`; "" and "auto" mean that none is chosen. */
  value: string;
  onChange: (code: string) => void;
  disabled?: boolean;
  placeholder: string;
  className?: string;
}

/**
 * The speech-language drop-down: the popular languages first, then all the
 * others in code order. It writes no setting; its caller does.
 */
export function LanguageSelect({ value, onChange, disabled, placeholder, className }: LanguageSelectProps) {
  const chosen = value === "auto" ? "" : value;
  // A stored code outside the list is shown as it is (and cannot be picked),
  // so the select neither hides it nor pretends another language is chosen.
  const unknown = chosen !== "" && !speechLanguages.some((language) => language.code === chosen);
  return (
    <select
      value={chosen}
      onChange={(event) => onChange(event.target.value)}
      disabled={disabled}
      className={className ?? selectClass}
    >
      <option value="" disabled>
        {placeholder}
      </option>
      {unknown && (
        <option value={chosen} disabled>
          {chosen}
        </option>
      )}
      <LanguageGroup languages={popularLanguages} />
      <LanguageGroup languages={otherLanguages} />
    </select>
  );
}
