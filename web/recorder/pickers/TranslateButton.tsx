import { GlobeIcon, GlobeOffIcon } from "../icons";
import { shortCode } from "./targets";

const OFF_BACKGROUND = "#d4d4d8";

/** Blue with the target's short code while translating; a grey crossed-out globe otherwise. */
export function TranslateButton({ translateTo, onClick }: { translateTo: string | null; onClick: () => void }) {
  if (translateTo !== null) {
    return (
      <button
        type="button"
        title={`Translate to ${translateTo}`}
        onClick={onClick}
        className="flex h-8 items-center gap-1 rounded-full bg-[#2b7fff] pr-2.5 pl-2 text-white transition-colors"
      >
        <GlobeIcon size={14} />
        <span className="text-[11px] leading-none font-semibold">{shortCode(translateTo)}</span>
      </button>
    );
  }
  return (
    <button
      type="button"
      title="Translate off"
      onClick={onClick}
      className="flex size-8 items-center justify-center rounded-full bg-[#d4d4d8] text-[#3f3f46] transition-colors hover:bg-[#e4e4e7]"
    >
      <GlobeOffIcon size={16} gapColor={OFF_BACKGROUND} />
    </button>
  );
}
