import { PresetSwitcher } from "./PresetSwitcher";
import { TranslateButton } from "./TranslateButton";
import type { DictationChoices } from "./useDictationChoices";

/** The row above the pill while recording: the preset switcher and the translate button. */
export function DictationControls({ choices }: { choices: DictationChoices }) {
  return (
    <div className="flex items-center gap-2">
      <PresetSwitcher
        preset={choices.preset}
        open={choices.presetMenuOpen}
        onToggle={choices.togglePresetMenu}
        onChoose={choices.choosePreset}
      />
      <TranslateButton translateTo={choices.translateTo} onClick={choices.openPicker} />
    </div>
  );
}
