// The card above the list: how long history is kept, and where it is kept.
import { useEffect, useRef, useState } from "react";
import { getSettings, setSetting } from "@shared/backend";
import { t } from "@shared/i18n";
import { retentionOf, retentionTextKey, retentionValues, type Retention } from "./retention";

export function RetentionCard() {
  const [retention, setRetention] = useState<Retention>("forever");
  const chosen = useRef(false);

  useEffect(() => {
    getSettings().then(
      (settings) => {
        // A choice made meanwhile stands.
        if (!chosen.current) setRetention(retentionOf(settings.history_retention));
      },
      () => {
        // The select stays at "forever".
      },
    );
  }, []);

  const choose = (value: Retention) => {
    chosen.current = true;
    setRetention(value);
    setSetting("history_retention", value).catch(() => {
      // The select keeps the choice; the stored value stays as it was.
    });
  };

  return (
    <section className="mt-6 rounded-xl border border-[#e8e0d8] bg-[#f9f5f0]">
      <div className="flex items-center gap-3 px-5 py-4">
        <span aria-hidden="true">🔒</span>
        <div className="min-w-0 flex-1">
          <div className="text-sm font-semibold text-[#3d3529]">{t("history.keep_history")}</div>
          <div className="mt-0.5 text-xs text-[#8a7e72]">{t("history.keep_history.desc")}</div>
        </div>
        <select
          aria-label={t("history.keep_history")}
          value={retention}
          onChange={(event) => choose(event.target.value as Retention)}
          className="shrink-0 rounded-lg border border-[#e0d8ce] bg-white px-3 py-1.5 text-sm text-[#3d3529]"
        >
          {retentionValues.map((value) => (
            <option key={value} value={value}>
              {t(retentionTextKey(value))}
            </option>
          ))}
        </select>
      </div>
      <div className="flex items-center gap-3 border-t border-[#e8e0d8] px-5 py-4">
        <span aria-hidden="true">🛡</span>
        <div className="min-w-0 flex-1">
          <div className="text-sm font-semibold text-[#3d3529]">{t("history.privacy_title")}</div>
          <div className="mt-0.5 text-xs text-[#8a7e72]">{t("history.privacy_desc")}</div>
        </div>
      </div>
    </section>
  );
}
