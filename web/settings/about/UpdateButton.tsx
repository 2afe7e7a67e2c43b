// The About tab's update control: what it shows follows the update phase.
import { fill, useI18n } from "@shared/i18n";
import type { Update } from "@shared/bridge/updater";
import type { UpdaterPhase } from "./useUpdater";

interface UpdateButtonProps {
  phase: UpdaterPhase;
  pending: Update | undefined;
  progress: number;
  onCheck: () => void;
  onInstall: () => void;
}

const lightButton =
  "rounded-lg border border-[#e0d8ce] bg-[#f5f0eb] px-3 py-1.5 text-xs font-medium text-[#3d3529] transition-colors";
const statusText = "text-[11px] text-[#5a5044]";

export function UpdateButton({ phase, pending, progress, onCheck, onInstall }: UpdateButtonProps) {
  const { t } = useI18n();

  if (phase === "checking") {
    return (
      <button type="button" disabled className={`${lightButton} opacity-50`}>
        {t("about.checking")}
      </button>
    );
  }
  if (phase === "available" && pending) {
    return (
      <button
        type="button"
        onClick={onInstall}
        className="rounded-lg bg-indigo-600 px-3 py-1.5 text-xs font-medium text-white transition-colors hover:bg-indigo-700"
      >
        {fill(t("about.install_now"), "version", pending.version)}
      </button>
    );
  }
  if (phase === "downloading") {
    return (
      <div className="flex w-full flex-col items-end gap-1">
        <span className={statusText}>{fill(t("about.downloading"), "pct", progress)}</span>
        <div className="h-1 w-full overflow-hidden rounded bg-[#e0d8ce]">
          <div
            role="progressbar"
            aria-valuenow={progress}
            aria-valuemin={0}
            aria-valuemax={100}
            className="h-full bg-indigo-600 transition-[width] duration-300"
            style={{ width: `${progress}%` }}
          />
        </div>
      </div>
    );
  }
  if (phase === "installed") return <span className={statusText}>{t("about.restarting")}</span>;
  return (
    <button type="button" onClick={onCheck} className={`${lightButton} hover:bg-[#ece5dd]`}>
      {t("about.check_updates")}
    </button>
  );
}
