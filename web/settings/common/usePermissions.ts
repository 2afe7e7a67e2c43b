import { useCallback, useEffect, useState } from "react";
import {
  checkAccessibilityPermission,
  checkMicrophonePermission,
  openAccessibilitySettings,
  openMicrophoneSettings,
} from "@shared/backend";
import { useBackendEvent } from "./useBackendEvent";

export interface Permissions {
  /** Granted unless the system said "denied" ("not_determined" and "unknown" count as granted). */
  microphoneGranted: boolean;
  /** Granted unless the system said no (an unknown state counts as granted). */
  accessibilityGranted: boolean;
}

/**
 * The microphone and accessibility permissions, checked when the view opens,
 * each time the window gains focus (on the way back from the system's
 * settings) and on "accessibility:reset-needed".
 */
export function usePermissions(): Permissions {
  const [microphone, setMicrophone] = useState<string>("unknown");
  const [accessibility, setAccessibility] = useState<boolean | undefined>(undefined);

  const check = useCallback(() => {
    checkMicrophonePermission().then(setMicrophone, () => setMicrophone("unknown"));
    checkAccessibilityPermission().then(setAccessibility, () => setAccessibility(undefined));
  }, []);

  useEffect(() => {
    check();
    window.addEventListener("focus", check);
    return () => window.removeEventListener("focus", check);
  }, [check]);
  useBackendEvent("accessibility:reset-needed", check);

  return { microphoneGranted: microphone !== "denied", accessibilityGranted: accessibility !== false };
}

/** Opens the system's settings for a permission; a failure does nothing. */
export function openPermissionSettings(which: "microphone" | "accessibility"): void {
  (which === "microphone" ? openMicrophoneSettings() : openAccessibilitySettings()).catch(() => {});
}
