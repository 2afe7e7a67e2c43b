// The speech model and its download. Both belong to the page, not to the view
// that shows them: a download goes on when the view is left, a later view
// shows its progress, no second download of the same file can start
// meanwhile, and the model list read after every download reaches whichever
// view shows the model then, not only the one that started the download.
import { downloadModel, rejectionText, type DownloadEvent, type ModelInfo } from "@shared/backend";
import { createStore } from "../common/store";
import { findSpeechModel } from "./models";

export interface SpeechModelState {
  /** The speech model of the last model list read, or undefined. */
  model: ModelInfo | undefined;
  downloading: boolean;
  /** The last progress value, kept after the download ends. */
  percent: number;
  /** The last failure's text, kept until the next download starts. */
  error: string | undefined;
}

export const speechModelStore = createStore<SpeechModelState>({
  model: undefined,
  downloading: false,
  percent: 0,
  error: undefined,
});

// Only the newest read of the model list may set the model: an older answer
// that arrives late would bring back a status that no longer holds.
let latestRead = 0;

/** Reads the model list again; the model is undefined when the list cannot be read. */
export async function refreshSpeechModel(): Promise<void> {
  const read = ++latestRead;
  const model = await findSpeechModel().catch(() => undefined);
  if (read === latestRead) speechModelStore.set({ model });
}

function onProgress(message: DownloadEvent): void {
  if (message?.event === "Progress" && typeof message.data?.percent === "number") {
    speechModelStore.set({ percent: message.data.percent });
  } else if (message?.event === "Error") {
    speechModelStore.set({ error: String(message.data?.message) });
  }
}

/**
 * Downloads the model, then reads the model list again, whether the download
 * worked or not; true once its file is complete. False at once while a
 * download runs.
 */
export async function downloadSpeechModel(model: ModelInfo): Promise<boolean> {
  if (speechModelStore.get().downloading) return false;
  speechModelStore.set({ downloading: true, error: undefined, percent: 0 });
  let done = false;
  try {
    await downloadModel(model.id, onProgress);
    done = true;
  } catch (error) {
    speechModelStore.set({ error: rejectionText(error) });
  }
  speechModelStore.set({ downloading: false });
  await refreshSpeechModel();
  return done;
}
