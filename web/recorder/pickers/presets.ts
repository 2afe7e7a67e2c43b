// The polish presets of a dictation, sent to the engine as `polishPreset`.
import type { TextKey } from "@shared/i18n";

export type PresetIcon = "microphone" | "pencil";

export const presets: ReadonlyArray<{ id: string; icon: PresetIcon }> = [
  { id: "refined", icon: "microphone" },
  { id: "faithful", icon: "pencil" },
];

export const DEFAULT_PRESET = "refined";

/** The text key of a preset's title: "refined" is the smart one, any other keeps the words. */
export function presetLabelKey(id: string): TextKey {
  return id === "refined" ? "preset.smart" : "preset.original";
}
