import * as autostart from "@shared/bridge/autostart";
import { setSetting } from "@shared/backend";

/**
 * Turns launch at login on and marks it done with `autostart_initialized`,
 * whether it worked or not (a failure is logged), so the start-up sequence
 * does not try it again.
 */
export async function turnOnLaunchAtLogin(): Promise<void> {
  try {
    await autostart.enable();
  } catch (error) {
    console.error("autostart enable failed:", error);
  }
  await setSetting("autostart_initialized", "true").catch(() => {
    // Tried again at the next start.
  });
}
