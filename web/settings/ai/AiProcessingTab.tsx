// The AI Processing tab: where speech is transcribed (the cloud, or this
// machine with the downloadable speech model) and whether the cloud polishes
// the text. Its texts are fixed English.
import { useEffect } from "react";
import { useSettings } from "../common/useSettings";
import { selectClass } from "../common/styles";
import { formatModelSize } from "./models";
import { chooseMode, localChoiceStore, storedMode, type Mode } from "./localMode";
import { useAsrModel } from "./useAsrModel";

const descriptions: Record<Mode, string> = {
  local: "Audio is transcribed on this device and never uploaded.",
  cloud: "Audio is transcribed in the cloud for best quality.",
};

function Card({ emoji, title, children }: { emoji: string; title: string; children: React.ReactNode }) {
  return (
    <section className="mt-6 rounded-xl border border-[#e8e0d8] bg-[#f9f5f0] p-5">
      <h2 className="flex items-center gap-2 text-sm font-semibold text-[#5a5044]">
        <span aria-hidden="true">{emoji}</span>
        {title}
      </h2>
      <div className="mt-4">{children}</div>
    </section>
  );
}

function Row({ label, description, children }: { label: string; description: string; children: React.ReactNode }) {
  return (
    <div className="flex items-center justify-between gap-6">
      <div className="min-w-0">
        <div className="text-sm font-medium text-[#3d3529]">{label}</div>
        <div className="mt-0.5 text-xs text-[#8a7e72]">{description}</div>
      </div>
      <div className="shrink-0">{children}</div>
    </div>
  );
}

export function PipelineStep({ num, title, desc }: { num: string; title: string; desc: string }) {
  return (
    <div className="flex items-center gap-3 rounded-lg bg-white/60 px-4 py-3">
      <span className="flex h-6 w-6 shrink-0 items-center justify-center rounded-full bg-[#3d3529] text-xs font-bold text-white">
        {num}
      </span>
      <div>
        <div className="text-sm font-medium text-[#3d3529]">{title}</div>
        <div className="text-xs text-[#a09080]">{desc}</div>
      </div>
    </div>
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

      <Card emoji="🎙️" title="Speech Recognition">
        <Row label="Transcription Mode" description={choice.pending ? pendingDescription : descriptions[stored]}>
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
        </Row>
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
              <div className="mt-3 h-1.5 overflow-hidden rounded-full bg-[#ece5dd]" role="progressbar" aria-valuenow={percent}>
                <div className="h-full rounded-full bg-[#c15a3f]" style={{ width: `${Math.min(Math.max(percent, 0), 100)}%` }} />
              </div>
            )}
            {error !== undefined && <p className="mt-2 text-xs text-red-600">Download failed: {error}</p>}
          </div>
        )}
        <p className="mt-4 text-xs text-[#b0a595]">
          In local mode only the transcribed text is sent for AI polish — your voice stays on this device.
        </p>
      </Card>

      <Card emoji="🧠" title="Text Enhancement">
        <Row label="AI Polish" description="Polish the transcription in the cloud after speech recognition">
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
        </Row>
      </Card>

      <Card emoji="⚡" title="Two-Step Dictation Pipeline">
        <div className="flex flex-col">
          <PipelineStep num="1" title="Transcription" desc="Speech to text — in the cloud, or fully on-device in local mode" />
          <div className="py-1 text-center text-[#c4b8a8]" aria-hidden="true">
            ↓
          </div>
          <PipelineStep num="2" title="AI Polish" desc="Punctuation, fillers, grammar, self-correction, structure" />
        </div>
      </Card>
    </div>
  );
}
