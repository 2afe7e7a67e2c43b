import { fill, useI18n, type TextKey } from "@shared/i18n";
import { LevelMeter } from "./feedback/LevelMeter";
import { ProcessingBar } from "./feedback/ProcessingBar";
import { CheckIcon, CrossIcon, WarningIcon } from "./icons";
import { DictationControls } from "./pickers/DictationControls";
import { LanguagePicker } from "./pickers/LanguagePicker";
import { useDictationChoices } from "./pickers/useDictationChoices";
import { useDictation, type UseDictation } from "./dictation/useDictation";
import { useOverlayWindow, wantedHeight } from "./useOverlayWindow";

/** The error line's text key for an error kind. */
export function errorTextKey(kind: string | null): TextKey {
  if (kind === "asr_failed") return "recorder.error.asr_failed";
  if (kind === "not_signed_in") return "recorder.error.not_signed_in";
  if (kind === "not_saved") return "recorder.error.not_saved";
  if (kind === "recording_not_saved") return "recorder.error.recording_not_saved";
  return "recorder.error.generic";
}

function RecordingRow({ dictation, onConfirm }: { dictation: UseDictation; onConfirm: () => void }) {
  return (
    <>
      <button
        type="button"
        data-testid="cancel"
        onClick={dictation.cancel}
        className="flex size-5 shrink-0 items-center justify-center rounded-full bg-white/20 text-white hover:bg-white/30"
      >
        <CrossIcon size={12} />
      </button>
      <LevelMeter active />
      <button
        type="button"
        data-testid="confirm"
        onClick={onConfirm}
        className="flex size-5 shrink-0 items-center justify-center rounded-full bg-white text-black hover:bg-white/90"
      >
        <CheckIcon size={12} />
      </button>
    </>
  );
}

/** One line, cut with an ellipsis; the whole text shows under the pointer. */
function ErrorLine({ text }: { text: string }) {
  return (
    <div role="alert" className="flex max-w-full min-w-0 items-center gap-2 px-3 text-[11px] font-medium text-[#ffd230]">
      <WarningIcon size={14} className="shrink-0" />
      <span className="min-w-0 truncate" title={text}>
        {text}
      </span>
    </div>
  );
}

/**
 * The recorder window's page: nothing while idle; otherwise, at the bottom of
 * a 300 px column, the pill (level meter, processing bar or error line), with
 * the preset and translation controls above it while recording.
 */
export function RecorderOverlay() {
  const { t } = useI18n();
  const dictation = useDictation();
  const recording = dictation.state === "recording";
  const choices = useDictationChoices({
    recording,
    onPresetChange: dictation.setPolishPreset,
    onTranslateToChange: dictation.setTranslateTo,
  });
  const height = wantedHeight(choices.presetMenuOpen, choices.pickerOpen);
  useOverlayWindow(height, recording && !choices.presetMenuOpen && !choices.pickerOpen, choices.pickerOpen);

  if (dictation.state === "idle") return null;

  let pillContent;
  if (recording) {
    pillContent = (
      <RecordingRow dictation={dictation} onConfirm={() => dictation.confirm(choices.translateTo, choices.preset)} />
    );
  } else if (dictation.state === "error") {
    pillContent = <ErrorLine text={fill(t(errorTextKey(dictation.error)), "reason", dictation.errorReason ?? "")} />;
  } else {
    // One instance from transcribing to done: its timetable runs on.
    pillContent = <ProcessingBar audioDurationSecs={dictation.audioDuration} done={dictation.state === "done"} />;
  }

  return (
    <div className="flex h-screen w-screen items-end justify-center">
      <div
        data-testid="overlay-column"
        className="relative flex w-[300px] flex-col items-center justify-end gap-2"
        style={{ height }}
      >
        {choices.pickerOpen && (
          <LanguagePicker
            currentValue={choices.translateTo}
            onSelect={choices.selectTarget}
            onTurnOff={choices.turnTranslationOff}
            onClose={choices.closePicker}
          />
        )}
        {recording && <DictationControls choices={choices} />}
        <div
          data-testid="pill"
          className="flex h-8 w-[180px] items-center justify-center gap-1 rounded-[16px] bg-[#000000d9] px-1.5 backdrop-blur-[16px]"
        >
          {pillContent}
        </div>
      </div>
    </div>
  );
}
