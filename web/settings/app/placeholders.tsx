// Stand-ins for the views that are not built yet: the About tab and the
// update state around the main layout. Each is replaced by its own module.
import type { ReactNode } from "react";
import { useI18n } from "@shared/i18n";

function PlaceholderTab({ titleKey }: { titleKey: "nav.about" }) {
  const { t } = useI18n();
  return (
    <div className="mx-auto max-w-[672px] px-8 pb-8 pt-2">
      <h1 className="text-2xl font-bold text-[#3d3529]">{t(titleKey)}</h1>
    </div>
  );
}

export const AboutTab = () => <PlaceholderTab titleKey="nav.about" />;

/** Holds the update state for the whole main layout. */
export function UpdaterProvider({ children }: { children: ReactNode }) {
  return <>{children}</>;
}

