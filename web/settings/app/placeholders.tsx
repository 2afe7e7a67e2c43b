// Stand-ins for the views that are not built yet: the History, Vocabulary
// and About tabs, the update state around the main layout, and the
// first-start walk-through. Each is replaced by its own module.
import type { ReactNode } from "react";
import { useI18n } from "@shared/i18n";

function PlaceholderTab({ titleKey }: { titleKey: "nav.history" | "nav.vocabulary" | "nav.about" }) {
  const { t } = useI18n();
  return (
    <div className="mx-auto max-w-[672px] px-8 pb-8 pt-2">
      <h1 className="text-2xl font-bold text-[#3d3529]">{t(titleKey)}</h1>
    </div>
  );
}

export const HistoryTab = () => <PlaceholderTab titleKey="nav.history" />;
export const VocabularyTab = () => <PlaceholderTab titleKey="nav.vocabulary" />;
export const AboutTab = () => <PlaceholderTab titleKey="nav.about" />;

/** Holds the update state for the whole main layout. */
export function UpdaterProvider({ children }: { children: ReactNode }) {
  return <>{children}</>;
}

/** The first-start walk-through; `onComplete` opens the main layout. */
export function Onboarding({ onComplete }: { onComplete: () => void }) {
  return (
    <div className="flex h-screen flex-col items-center justify-center gap-4 bg-gradient-to-b from-[#f5f0eb] to-white">
      <h1 className="text-2xl font-bold text-[#3d3529]">Tarnwick</h1>
      <button type="button" onClick={onComplete} className="rounded-lg bg-[#3d3529] px-6 py-2 text-sm font-medium text-white">
        Get Started
      </button>
    </div>
  );
}
