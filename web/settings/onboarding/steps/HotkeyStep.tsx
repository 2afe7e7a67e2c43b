import { useEffect, useRef, useState } from "react";
import { getSettings, setSetting } from "@shared/backend";
import { applyHotkey } from "../../hotkeys/applyHotkey";
import { useHotkeyCapture } from "../../hotkeys/useHotkeyCapture";
import { hotkeyDisplay } from "../hotkeyDisplay";
import { Card, Hint, PrimaryButton, StepHeading } from "../parts";

interface HotkeyStepProps {
  /** The dictation hotkey shown, kept by the walk-through for its last step. */
  hotkey: string;
  onHotkeyChange: (hotkey: string) => void;
  onNext: () => void;
  mac: boolean;
}

/**
 * The dictation hotkey: the stored one (or the default), and a capture by the
 * Settings tab's rule on a click. A captured hotkey is stored and registered
 * as there: one the shell refuses is put back and its refusal shown, so the
 * step never shows a hotkey that does not work.
 */
export function HotkeyStep({ hotkey, onHotkeyChange, onNext, mac }: HotkeyStepProps) {
  const [refused, setRefused] = useState<string>();
  // A capture made before the stored hotkey has been read wins over it.
  const captured = useRef(false);

  useEffect(() => {
    let shown = true;
    getSettings().then(
      (settings) => {
        const stored = settings?.hotkey;
        if (shown && !captured.current && typeof stored === "string" && stored !== "") onHotkeyChange(stored);
      },
      () => {},
    );
    return () => {
      shown = false;
    };
  }, [onHotkeyChange]);

  const capture = useHotkeyCapture("dictation", (text) => {
    captured.current = true;
    const previous = hotkey;
    setRefused(undefined);
    onHotkeyChange(text);
    void applyHotkey("dictation", text, previous, setSetting, (message) => {
      onHotkeyChange(previous);
      setRefused(message);
    });
  });

  return (
    <div className="flex flex-col gap-5">
      <StepHeading title="Hotkey" line="Press this shortcut anywhere to start/stop dictation" />
      <Card className="flex flex-col items-center gap-2 py-6">
        <button
          type="button"
          onClick={() => capture.start()}
          className={`min-w-[240px] rounded-xl border-2 px-6 py-4 font-mono text-xl font-semibold transition-colors duration-150 ${
            capture.capturing
              ? "border-indigo-500 bg-white text-indigo-600"
              : "border-[#e0d8ce] bg-[#f5f0eb] text-[#3d3529] hover:border-[#c4b8a8]"
          }`}
        >
          {capture.capturing ? "Press keys..." : hotkeyDisplay(hotkey, mac)}
        </button>
        <Hint>Click to change</Hint>
        {refused !== undefined && <p className="text-center text-xs text-red-600">{refused}</p>}
      </Card>
      <PrimaryButton onClick={onNext}>Next</PrimaryButton>
    </div>
  );
}
