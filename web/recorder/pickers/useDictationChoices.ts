import { useEffect, useRef, useState } from "react";
import { getSettings, setSetting } from "@shared/backend";
import { DEFAULT_PRESET } from "./presets";

interface Options {
  /** True while the page state is `recording`. */
  recording: boolean;
  /** Told the chosen preset at the first draw and at every change. */
  onPresetChange: (preset: string) => void;
  /** Told the translation target (null for none) at the first draw and at every change. */
  onTranslateToChange: (target: string | null) => void;
}

export interface DictationChoices {
  preset: string;
  presetMenuOpen: boolean;
  togglePresetMenu: () => void;
  choosePreset: (preset: string) => void;
  /** The chosen language while translation is on, else null. */
  translateTo: string | null;
  pickerOpen: boolean;
  openPicker: () => void;
  /** The picker's callbacks. */
  selectTarget: (value: string) => void;
  turnTranslationOff: () => void;
  closePicker: () => void;
}

/**
 * The overlay's choices for the next stop: the polish preset (page memory
 * only, "refined" at load) and the translation target (the setting
 * `translation_target`, read again at every start of a recording and written
 * when the user picks one). Leaving `recording` closes both pop-ups.
 */
export function useDictationChoices({ recording, onPresetChange, onTranslateToChange }: Options): DictationChoices {
  const [preset, setPreset] = useState(DEFAULT_PRESET);
  const [presetMenuOpen, setPresetMenuOpen] = useState(false);
  const [translating, setTranslating] = useState(false);
  const [language, setLanguage] = useState<string | null>(null);
  const [pickerOpen, setPickerOpen] = useState(false);
  const translateTo = translating ? language : null;

  // A user's pick outranks a stored value that is still being read.
  const picks = useRef(0);
  const reporters = useRef({ onPresetChange, onTranslateToChange });
  reporters.current = { onPresetChange, onTranslateToChange };

  useEffect(() => {
    reporters.current.onPresetChange(preset);
  }, [preset]);
  useEffect(() => {
    reporters.current.onTranslateToChange(translateTo);
  }, [translateTo]);

  useEffect(() => {
    if (!recording) {
      setPresetMenuOpen(false);
      setPickerOpen(false);
      return;
    }
    let current = true;
    const picksAtStart = picks.current;
    getSettings().then(
      (settings) => {
        if (!current || picks.current !== picksAtStart) return;
        const stored = settings?.translation_target;
        if (typeof stored === "string" && stored !== "" && stored !== "none") {
          setLanguage(stored);
          setTranslating(true);
        } else {
          setTranslating(false);
        }
      },
      () => {
        // Translation stays as it was.
      },
    );
    return () => {
      current = false;
    };
  }, [recording]);

  const storeTarget = (value: string) => {
    setSetting("translation_target", value).catch(() => {
      // The choice still holds for this dictation; the next recording reads the old value back.
    });
  };

  return {
    preset,
    presetMenuOpen,
    togglePresetMenu: () => setPresetMenuOpen((open) => !open),
    choosePreset: (next) => {
      setPreset(next);
      setPresetMenuOpen(false);
    },
    translateTo,
    pickerOpen,
    openPicker: () => setPickerOpen(true),
    selectTarget: (value) => {
      picks.current += 1;
      setLanguage(value);
      setTranslating(true);
      setPickerOpen(false);
      storeTarget(value);
    },
    turnTranslationOff: () => {
      picks.current += 1;
      setTranslating(false);
      setPickerOpen(false);
      storeTarget("none");
    },
    closePicker: () => setPickerOpen(false),
  };
}
