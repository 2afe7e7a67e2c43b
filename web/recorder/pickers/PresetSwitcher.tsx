import { t } from "@shared/i18n";
import { MicrophoneIcon, PencilIcon } from "../icons";
import { presetLabelKey, presets, type PresetIcon } from "./presets";

const BUTTON = 32;
const SPACING = 6;

function PresetGlyph({ icon }: { icon: PresetIcon | undefined }) {
  return icon === "pencil" ? <PencilIcon size={16} /> : <MicrophoneIcon size={16} />;
}

interface PresetSwitcherProps {
  preset: string;
  open: boolean;
  onToggle: () => void;
  onChoose: (preset: string) => void;
}

/**
 * The current preset as a white button; the other presets stack upward above
 * it and spring into view while the menu is open. The titles come from `t`:
 * the overlay's `useI18n` redraws them when the language changes.
 */
export function PresetSwitcher({ preset, open, onToggle, onChoose }: PresetSwitcherProps) {
  const current = presets.find((entry) => entry.id === preset);
  const others = presets.filter((entry) => entry.id !== preset);
  return (
    <div className="relative size-8">
      {others.map((entry, index) => (
        <button
          key={entry.id}
          type="button"
          title={t(presetLabelKey(entry.id))}
          aria-hidden={!open}
          tabIndex={open ? 0 : -1}
          onClick={() => onChoose(entry.id)}
          className="group absolute left-0 flex size-8 items-center justify-center rounded-full bg-black/75 hover:bg-black/90"
          style={{
            bottom: BUTTON + SPACING + index * (BUTTON + SPACING),
            transform: open ? "translateY(0) scale(1)" : "translateY(10px) scale(0.3)",
            opacity: open ? 1 : 0,
            pointerEvents: open ? "auto" : "none",
            transitionProperty: "transform, opacity",
            transitionDuration: open ? "300ms" : "180ms",
            transitionTimingFunction: open ? "cubic-bezier(0.34, 1.56, 0.64, 1)" : "cubic-bezier(0.55, 0, 1, 0.45)",
            transitionDelay: `${open ? index * 40 : (others.length - 1 - index) * 25}ms`,
          }}
        >
          <span className="text-white/70 group-hover:text-white">
            <PresetGlyph icon={entry.icon} />
          </span>
        </button>
      ))}
      <button
        type="button"
        title={t(presetLabelKey(preset))}
        aria-expanded={open}
        onClick={onToggle}
        className="flex size-8 items-center justify-center rounded-full bg-white text-black transition-all duration-200"
      >
        <PresetGlyph icon={current?.icon} />
      </button>
    </div>
  );
}
