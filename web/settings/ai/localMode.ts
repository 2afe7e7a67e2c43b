// The choice of where speech is transcribed. Dictations follow the stored
// `asr_source`, so the page never claims "local" before it is true: a local
// choice stays pending until `asr_source` is "local" and the model is loaded.
// A model load that fails puts the previous mode back. The pending choice is
// the page's, not one view's, so a later visit shows it and can still turn
// to the cloud; a download that ends after a later choice switches nothing.
import { loadAsrModel, rejectionText, type ModelInfo, type Settings } from "@shared/backend";
import { createStore } from "../common/store";

export type Mode = "cloud" | "local";

/** The mode dictations use: local only for exactly "local", as the tab shows it. */
export function storedMode(settings: Settings): Mode {
  return settings.asr_source === "local" ? "local" : "cloud";
}

export interface LocalChoiceState {
  /** Local was chosen and is not active yet (download, write or load still to succeed). */
  pending: boolean;
  /** The write and the model load of a local switch are running. */
  switching: boolean;
  /** Why the last local switch did not happen. */
  failure: string | undefined;
  /** Counts finished switches, so views read the stored mode again. */
  switches: number;
}

export const localChoiceStore = createStore<LocalChoiceState>({
  pending: false,
  switching: false,
  failure: undefined,
  switches: 0,
});

// Every choice gets the next number; work of an older choice stops before it writes.
let latestChoice = 0;

export interface ModeChoiceContext {
  model: ModelInfo | undefined;
  /** The mode stored before this choice. */
  previous: Mode;
  update: (key: string, value: string) => Promise<void>;
  download: () => Promise<boolean>;
}

function finishSwitch(patch: Partial<LocalChoiceState>): void {
  localChoiceStore.set({ switching: false, switches: localChoiceStore.get().switches + 1, ...patch });
}

async function switchToLocal(model: ModelInfo, context: ModeChoiceContext): Promise<void> {
  localChoiceStore.set({ switching: true });
  try {
    await context.update("asr_source", "local");
  } catch (error) {
    finishSwitch({ failure: rejectionText(error) });
    return;
  }
  try {
    await loadAsrModel(model.id);
  } catch (error) {
    await context.update("asr_source", context.previous).catch(() => {});
    finishSwitch({ pending: false, failure: rejectionText(error) });
    return;
  }
  finishSwitch({ pending: false });
}

/**
 * Cloud: stored at once (the loaded model stays loaded, a running download
 * goes on). Local: stored and the model loaded, after a download when the
 * model is not on disk yet; until then the choice is pending. A failed
 * download leaves it pending with the download's error shown.
 */
export async function chooseMode(mode: Mode, context: ModeChoiceContext): Promise<void> {
  const choice = ++latestChoice;
  localChoiceStore.set({ pending: mode === "local", failure: undefined });
  if (mode === "cloud") {
    await context.update("asr_source", "cloud").catch(() => {});
    return;
  }
  if (context.model?.status !== "ready") {
    const downloaded = await context.download();
    if (!downloaded || choice !== latestChoice) return;
  }
  if (context.model) await switchToLocal(context.model, context);
}
