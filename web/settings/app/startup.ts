// What the settings page does once at every program start. Both windows are
// created hidden and their pages load at once, so this runs even when the
// settings window is never shown (after a launch at login, for example).
import { fetchRemoteConfig } from "../cloud/remoteConfig";
import { getSettings, loadAsrModel, type Settings } from "@shared/backend";
import { findSpeechModel } from "../ai/models";
import { turnOnLaunchAtLogin } from "../common/launchAtLogin";

export type StartView = "onboarding" | "main";

/** The pause before the one retry of a first settings read that failed. */
export const SETTINGS_RETRY_DELAY_MS = 1000;

/**
 * The settings at start. A read that fails is tried once more; when that
 * fails too, the second failure rejects. The page must not go on as if the
 * settings were empty: that would send a returning user through the
 * onboarding, whose steps overwrite their choices.
 */
async function readSettingsAtStart(): Promise<Settings> {
  try {
    return await getSettings();
  } catch {
    await new Promise((wait) => setTimeout(wait, SETTINGS_RETRY_DELAY_MS));
    return await getSettings();
  }
}

/** Turns launch at login on the first time only, whether that works or not. */
async function enableLaunchAtLoginOnce(settings: Settings): Promise<void> {
  if (settings.autostart_initialized !== "true") await turnOnLaunchAtLogin();
}

/** Loads the downloaded speech model whatever the mode, so local dictation and the cloud fall-back have it. */
async function loadDownloadedSpeechModel(): Promise<void> {
  const model = await findSpeechModel().catch(() => undefined);
  if (model?.status !== "ready") return;
  await loadAsrModel(model.id).catch(() => {
    // The AI tab shows the model's state.
  });
}

/**
 * The start-up sequence, each step after the one before: the onboarding
 * until it is complete (and then nothing else in this page's life), else
 * launch at login once, the speech model loaded, the main layout shown, and
 * the prompt texts refreshed from the service without waiting. When the
 * settings cannot be read it rejects with the failure, having shown nothing
 * and written nothing.
 */
export async function runStartup(show: (view: StartView) => void): Promise<void> {
  const settings = await readSettingsAtStart();
  if (settings.onboarding_complete !== "true") {
    show("onboarding");
    return;
  }
  await enableLaunchAtLoginOnce(settings);
  await loadDownloadedSpeechModel();
  show("main");
  void fetchRemoteConfig();
}
