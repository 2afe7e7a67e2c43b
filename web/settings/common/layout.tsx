// The layout pieces of the settings views: sections and cards of rows, each
// row a label with its control, and the permission rows.
import type { ReactNode } from "react";
import { t } from "@shared/i18n";

export function SettingsSection({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section className="mt-8">
      <h2 className="text-xs font-semibold uppercase tracking-wider text-[#3d3529]">{title}</h2>
      <div className="mt-3 flex flex-col gap-5 border-t border-[#e0d8ce] pt-4">{children}</div>
    </section>
  );
}

/** A tinted card under a title, with an emoji before the title or a line under it. */
export function SettingsCard({
  emoji,
  title,
  description,
  children,
}: {
  emoji?: string;
  title: string;
  description?: string;
  children: ReactNode;
}) {
  return (
    <section className="mt-6 rounded-xl border border-[#e8e0d8] bg-[#f9f5f0] p-5">
      {emoji ? (
        <h2 className="flex items-center gap-2 text-sm font-semibold text-[#5a5044]">
          <span aria-hidden="true">{emoji}</span>
          {title}
        </h2>
      ) : (
        <h2 className="text-sm font-semibold text-[#5a5044]">{title}</h2>
      )}
      {description && <p className="mt-0.5 text-xs text-[#a09080]">{description}</p>}
      <div className="mt-4">{children}</div>
    </section>
  );
}

export function SettingRow({ label, description, children }: { label: string; description?: string; children: ReactNode }) {
  return (
    <div className="flex items-center justify-between gap-6">
      <div className="min-w-0">
        <div className="text-sm font-medium text-[#3d3529]">{label}</div>
        {description && <div className="mt-0.5 text-xs text-[#8a7e72]">{description}</div>}
      </div>
      <div className="shrink-0">{children}</div>
    </div>
  );
}

interface PermissionRowProps {
  title: string;
  description: string;
  granted: boolean;
  onRequest: () => void;
}

/** A permission and its state; while it is not granted the whole row leads to the system's settings. */
export function PermissionRow({ title, description, granted, onRequest }: PermissionRowProps) {
  return (
    <div
      role={granted ? undefined : "button"}
      tabIndex={granted ? undefined : 0}
      onClick={granted ? undefined : onRequest}
      onKeyDown={
        granted
          ? undefined
          : (event) => {
              if (event.key === "Enter" || event.key === " ") {
                event.preventDefault();
                onRequest();
              }
            }
      }
      className={`group flex items-center justify-between gap-6 ${granted ? "" : "cursor-pointer"}`}
    >
      <div className="min-w-0">
        <div className="text-sm font-medium text-[#3d3529]">{title}</div>
        <div className="mt-0.5 text-xs text-[#8a7e72]">{description}</div>
      </div>
      {granted ? (
        <span className="shrink-0 text-sm font-medium text-green-600">{t("permission.allowed")}</span>
      ) : (
        <span className="shrink-0 text-sm font-medium text-indigo-600 group-hover:text-indigo-800">{t("permission.grant")}</span>
      )}
    </div>
  );
}
