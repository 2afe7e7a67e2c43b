import { useEffect, useRef, useState } from "react";
import { loadAsrModel, rejectionText, setSetting } from "@shared/backend";
import { DEFAULT_SPEECH_MODEL_BYTES, formatModelSize } from "../../ai/models";
import { useAsrModel } from "../../ai/useAsrModel";
import { ProgressBar } from "../../common/ProgressBar";
import { PrimaryButton, StepHeading } from "../parts";

type Mode = "cloud" | "local";

interface ModeOptionCardProps {
  emoji: string;
  title: string;
  badge: string;
  description: string;
  selected: boolean;
  onSelect: () => void;
}

function ModeOptionCard({ emoji, title, badge, description, selected, onSelect }: ModeOptionCardProps) {
  return (
    <button
      type="button"
      role="radio"
      aria-checked={selected}
      onClick={onSelect}
      className={`flex w-full items-start gap-3 rounded-xl border px-4 py-3 text-left transition-colors duration-150 ${
        selected ? "border-[#3d3529] bg-[#f5f0eb]" : "border-[#e8e0d8] bg-white hover:border-[#c4b8a8]"
      }`}
    >
      <span className="text-xl leading-6" aria-hidden="true">
        {emoji}
      </span>
      <span className="min-w-0 flex-1">
        <span className="flex items-center gap-2">
          <span className="text-sm font-semibold text-[#3d3529]">{title}</span>
          <span className="rounded-full bg-[#ece5dd] px-2 py-0.5 text-[10px] font-medium text-[#5a5044]">{badge}</span>
        </span>
        <span className="mt-0.5 block text-xs text-[#8a7e72]">{description}</span>
      </span>
      <span
        aria-hidden="true"
        className={`mt-1 flex h-4 w-4 shrink-0 items-center justify-center rounded-full border-2 ${
          selected ? "border-[#3d3529]" : "border-[#c4b8a8]"
        }`}
      >
        {selected && <span className="h-2 w-2 rounded-full bg-[#3d3529]" />}
      </span>
    </button>
  );
}

/**
 * Where speech is transcribed: the cloud, or this machine once the speech
 * model is downloaded. The step is left only once `asr_source` is stored, so
 * the walk-through never goes on as if a choice held that did not. A download
 * that ends applies the card selected at that moment.
 */
export function ModeStep({ onNext }: { onNext: () => void }) {
  const { model, downloading, percent, error, download } = useAsrModel();
  const [selected, setSelected] = useState<Mode>("cloud");
  // The card selected now, read when a download ends.
  const selectedNow = useRef<Mode>("cloud");
  const [applying, setApplying] = useState(false);
  const [saveError, setSaveError] = useState<string>();

  useEffect(() => {
    setSetting("polish_source", "cloud").catch(() => {});
  }, []);

  const ready = model?.status === "ready";
  const size = formatModelSize(model?.size_bytes ?? DEFAULT_SPEECH_MODEL_BYTES);
  const localNeedsDownload = selected === "local" && !ready;

  const select = (mode: Mode) => {
    if (mode === "local" && downloading) return;
    selectedNow.current = mode;
    setSelected(mode);
  };

  const apply = async (mode: Mode) => {
    setApplying(true);
    setSaveError(undefined);
    try {
      await setSetting("asr_source", mode);
    } catch (failure) {
      setSaveError(rejectionText(failure));
      setApplying(false);
      return;
    }
    if (mode === "local" && model) await loadAsrModel(model.id).catch(() => {});
    onNext();
  };

  const press = async () => {
    if (selected === "cloud" || ready) return apply(selected);
    if (await download()) await apply(selectedNow.current);
  };

  return (
    <div className="flex flex-col gap-5">
      <StepHeading title="Choose Transcription Mode" line="You can change this anytime in Settings → AI Processing" />
      <div role="radiogroup" aria-label="Transcription mode" className="flex flex-col gap-2">
        <ModeOptionCard
          emoji="☁️"
          title="Cloud"
          badge="Recommended"
          description="Best quality, nothing to download."
          selected={selected === "cloud"}
          onSelect={() => select("cloud")}
        />
        <ModeOptionCard
          emoji="🔒"
          title="Local"
          badge="Private"
          description={`Your voice never leaves this device. One-time ${size} model download; AI polish still runs in the cloud (text only).`}
          selected={selected === "local"}
          onSelect={() => select("local")}
        />
      </div>
      {selected === "local" && downloading && (
        <div>
          <ProgressBar percent={percent} />
          <p className="mt-1.5 text-center text-xs text-[#8a7e72]">Downloading model… {Math.round(percent)}%</p>
        </div>
      )}
      {selected === "local" && error !== undefined && (
        <p className="text-center text-xs text-red-600">Download failed: {error}. Check your connection and try again.</p>
      )}
      {saveError !== undefined && (
        <p role="alert" className="text-center text-xs text-red-600">
          Your choice could not be saved: {saveError}. Please try again.
        </p>
      )}
      <div className="flex flex-col items-center gap-2">
        <PrimaryButton disabled={downloading || applying} onClick={() => void press()}>
          {localNeedsDownload ? (downloading ? "Downloading…" : `Download ${size} & Continue`) : "Next"}
        </PrimaryButton>
        {localNeedsDownload && !downloading && (
          <button
            type="button"
            disabled={applying}
            onClick={() => void apply("cloud")}
            className="text-xs text-[#8a7e72] underline-offset-2 hover:text-[#3d3529] hover:underline"
          >
            Skip for now — use cloud, download later in Settings
          </button>
        )}
      </div>
    </div>
  );
}
