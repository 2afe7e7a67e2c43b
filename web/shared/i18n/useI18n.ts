import { useEffect, useSyncExternalStore } from "react";
import { getSettings } from "@shared/backend";
import { changeLanguage, currentLanguage, languageVersion, subscribe, t } from "./texts";

/**
 * The texts of a view that shows them. The view redraws on every language
 * change, and each time it is first shown it applies the stored interface
 * language again (the other window may have changed it).
 */
export function useI18n() {
  useSyncExternalStore(subscribe, languageVersion);

  useEffect(() => {
    let shown = true;
    getSettings().then(
      (settings) => {
        const code = settings?.interface_language;
        if (shown && typeof code === "string" && code !== "") changeLanguage(code);
      },
      () => {
        // Keep the current language.
      },
    );
    return () => {
      shown = false;
    };
  }, []);

  return { t, changeLanguage, currentLang: currentLanguage() };
}
