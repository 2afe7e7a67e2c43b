// The six tabs of the settings window, in sidebar order, with their views.
import type { ComponentType } from "react";
import type { TextKey } from "@shared/i18n";
import { AccountTab } from "../account/AccountTab";
import { AiProcessingTab } from "../ai/AiProcessingTab";
import { BookOpenIcon, ChipIcon, ClockIcon, CogIcon, InformationCircleIcon, UserIcon, type IconProps } from "../frame/icons";
import { SettingsTab } from "../settingsTab/SettingsTab";
import { HistoryTab } from "../history/HistoryTab";
import { VocabularyTab } from "../vocabulary/VocabularyTab";
import { AboutTab } from "./placeholders";

export type TabId = "settings" | "ai" | "history" | "vocabulary" | "account" | "about";

export interface Tab {
  id: TabId;
  labelKey: TextKey;
  Icon: ComponentType<IconProps>;
  View: ComponentType;
}

export const tabs: readonly Tab[] = [
  { id: "settings", labelKey: "nav.settings", Icon: CogIcon, View: SettingsTab },
  { id: "ai", labelKey: "nav.ai", Icon: ChipIcon, View: AiProcessingTab },
  { id: "history", labelKey: "nav.history", Icon: ClockIcon, View: HistoryTab },
  { id: "vocabulary", labelKey: "nav.vocabulary", Icon: BookOpenIcon, View: VocabularyTab },
  { id: "account", labelKey: "nav.account", Icon: UserIcon, View: AccountTab },
  { id: "about", labelKey: "nav.about", Icon: InformationCircleIcon, View: AboutTab },
];

// The tabs the shell may open (the tray's items); the AI tab is not one of them.
const navigable = new Set<unknown>(["settings", "history", "vocabulary", "account", "about"]);

/** The tab a "navigate:tab" event names, or undefined for any other payload. */
export function tabFromNavigation(payload: unknown): TabId | undefined {
  return navigable.has(payload) ? (payload as TabId) : undefined;
}
