// The About tab: the product, its version and the update control, the
// maker's links and the small print. The update state is the provider's, so
// a download goes on while another tab is shown.
import { useEffect, useState } from "react";
import { appIconUrl } from "@shared/appIcon";
import { getVersion } from "@shared/bridge/app";
import { openUrl } from "@shared/bridge/opener";
import { useI18n } from "@shared/i18n";
import { AboutLink } from "./AboutLink";
import { aboutLinks } from "./links";
import { UpdateButton } from "./UpdateButton";
import { useUpdaterContext } from "./UpdaterProvider";

const PRODUCT_NAME = "Tarnwick";

/** The application's version, asked for each time the view is shown; undefined until known. */
function useAppVersion(): string | undefined {
  const [version, setVersion] = useState<string>();
  useEffect(() => {
    let shown = true;
    getVersion().then(
      (answer) => {
        if (shown && typeof answer === "string") setVersion(answer);
      },
      () => {
        // The line keeps showing "…".
      },
    );
    return () => {
      shown = false;
    };
  }, []);
  return version;
}

export function AboutTab() {
  const { t } = useI18n();
  const { phase, pending, progress, errMsg, checkForUpdates, installAndRestart } = useUpdaterContext();
  const version = useAppVersion();

  return (
    <div className="mx-auto max-w-[672px] px-8 pb-8 pt-2">
      <h1 className="text-2xl font-bold text-[#3d3529]">{t("about.title")}</h1>
      <p className="mt-1 text-sm text-[#8a7e72]">{t("about.description")}</p>

      <div className="mt-8 flex items-center gap-4">
        <img src={appIconUrl} alt={PRODUCT_NAME} className="h-14 w-14 rounded-2xl shadow-md" />
        <div className="min-w-0 flex-1">
          <div className="text-lg font-bold text-[#3d3529]">{PRODUCT_NAME}</div>
          <div className="text-xs text-[#a09080]">Version {version ?? "…"}</div>
          <div className="text-[11px] text-[#c4b8a8]">{t("about.tagline")}</div>
        </div>
        <div className="flex min-w-[180px] flex-col items-end gap-1">
          <UpdateButton
            phase={phase}
            pending={pending}
            progress={progress}
            onCheck={() => void checkForUpdates()}
            onInstall={() => void installAndRestart()}
          />
          {phase === "up_to_date" && <span className="text-[11px] text-[#8a7e72]">{t("about.up_to_date")}</span>}
          {phase === "error" && errMsg && <span className="text-right text-[11px] text-red-500">{errMsg}</span>}
        </div>
      </div>

      <div className="mt-8 flex flex-col gap-1 border-t border-[#e0d8ce] pt-4">
        {aboutLinks.map((link) => (
          <AboutLink
            key={link.url}
            label={t(link.labelKey)}
            onClick={() => {
              openUrl(link.url).catch(() => {
                // A link that cannot be opened does nothing.
              });
            }}
          />
        ))}
      </div>

      <p className="mt-8 text-center text-[11px] text-[#c4b8a8]">
        {t("about.privacy")}
        <br />
        {t("about.copyright")}
      </p>
    </div>
  );
}
