// The AI Processing tab: where speech is transcribed (the cloud, or this
// machine with the downloadable speech model) and whether the cloud polishes
// the text. Its texts are fixed English.
import { useEffect } from "react";
import { SettingRow, SettingsCard } from "../common/layout";
import { NumberedStep } from "../common/NumberedStep";
import { ProgressBar } from "../common/ProgressBar";
import { selectClass } from "../common/styles";
import { useSettings } from "../common/useSettings";
import { formatModelSize } from "./models";
import { chooseMode, localChoiceStore, storedMode, type Mode } from "./localMode";
import { useAsrModel } from "./useAsrModel";

const descriptions: Record<Mode, string> = {
  local: "Audio is transcribed on this device and never uploaded.",
  cloud: "Audio is transcribed in the cloud for best quality.",
};

function PipelineStep({ num, title, description }: { num: number; title: string; description: string }) {
  return (
    <NumberedStep num={num} className="rounded-lg bg-white/60 px-4 py-3">
      <div>
        <div className="text-sm font-medium text-[#3d3529]">{title}</div>
        <div className="text-xs text-[#a09080]">{description}</div>
      </div>
    </NumberedStep>
  );
}

export function AiProcessingTab() {
  const { settings, saving, update, reload } = useSettings();
  const { model, downloading, percent, error, download } = useAsrModel();
  const choice = localChoiceStore.use();

  // A local switch that finished elsewhere (an earlier visit's download) changed the stored mode.
  useEffect(() => {
    if (choice.switches > 0) reload().catch(() => {});
  }, [choice.switches, reload]);

  if (!settings) return <div className="p-8 text-sm text-[#a09080]">Loading...</div>;

  const stored = storedMode(settings);
  const choose = (mode: Mode) => void chooseMode(mode, { model, previous: stored, update, download });
  const pendingDescription =
    "Local mode starts once the speech model is downloaded and loaded." +
    (stored === "cloud" ? " Until then, audio is transcribed in the cloud." : "");

  return (
    <div className="mx-auto max-w-[672px] px-8 pb-8 pt-2">
      <div className="text-[11px] font-bold uppercase tracking-[0.2em] text-[#a09080]">AI PROCESSING</div>
      <h1 className="mt-1 text-2xl font-bold text-[#3d3529]">AI Processing</h1>
      <p className="mt-1 text-sm text-[#8a7e72]">Where your speech is transcribed, and how the text is polished.</p>

      <SettingsCard emoji="🎙️" title="Speech Recognition">
        <SettingRow label="Transcription Mode" description={choice.pending ? pendingDescription : descriptions[stored]}>
          <select
            aria-label="Transcription Mode"
            className={selectClass}
            value={choice.pending ? "pending" : stored}
            disabled={saving || choice.switching}
            onChange={(event) => choose(event.target.value as Mode)}
          >
            <option value="cloud">Cloud (recommended)</option>
            <option value="local" disabled={downloading}>
              Local (private)
            </option>
            {choice.pending && (
              <option value="pending" disabled>
                Local (private) — pending
              </option>
            )}
          </select>
        </SettingRow>
        {choice.failure !== undefined && (
          <p className="mt-2 text-xs text-red-600">Local mode could not start: {choice.failure}</p>
        )}

        {model && (
          <div className="mt-4 rounded-lg bg-white/60 px-4 py-3">
            <div className="flex items-center justify-between gap-4">
              <div className="min-w-0">
                <div className="truncate text-sm font-medium text-[#3d3529]">{model.display_name}</div>
                <div className="text-xs text-[#a09080]">On-device transcription · {formatModelSize(model.size_bytes)}</div>
              </div>
              {model.status === "ready" ? (
                <span className="shrink-0 rounded-full bg-green-100 px-2.5 py-1 text-xs font-medium text-green-700">
                  ✓ Downloaded
                </span>
              ) : downloading ? (
                <span className="shrink-0 text-sm font-medium tabular-nums text-[#5a5044]">{percent.toFixed(0)}%</span>
              ) : (
                <button
                  type="button"
                  onClick={() => choose("local")}
                  className="shrink-0 rounded-lg bg-[#3d3529] px-3 py-1.5 text-xs font-medium text-white transition-colors duration-150 hover:bg-[#2a241c]"
                >
                  Download
                </button>
              )}
            </div>
            {downloading && (
              <ProgressBar percent={percent} className="mt-3" />
            )}
            {error !== undefined && <p className="mt-2 text-xs text-red-600">Download failed: {error}</p>}
          </div>
        )}
        <p className="mt-4 text-xs text-[#b0a595]">
          In local mode only the transcribed text is sent for AI polish — your voice stays on this device.
        </p>
      </SettingsCard>

      <SettingsCard emoji="🧠" title="Text Enhancement">
        <SettingRow label="AI Polish" description="Polish the transcription in the cloud after speech recognition">
          <select
            aria-label="AI Polish"
            className={selectClass}
            value={settings.auto_polish === "true" ? "true" : "false"}
            disabled={saving}
            onChange={(event) => void update("auto_polish", event.target.value).catch(() => {})}
          >
            <option value="true">Enabled</option>
            <option value="false">Disabled</option>
          </select>
        </SettingRow>
      </SettingsCard>

      <SettingsCard emoji="⚡" title="Two-Step Dictation Pipeline">
        <div className="flex flex-col">
          <PipelineStep num={1} title="Transcription" description="Speech to text — in the cloud, or fully on-device in local mode" />
          <div className="py-1 text-center text-[#c4b8a8]" aria-hidden="true">
            ↓
          </div>
          <PipelineStep num={2} title="AI Polish" description="Punctuation, fillers, grammar, self-correction, structure" />
        </div>
      </SettingsCard>
    </div>
  );
}
