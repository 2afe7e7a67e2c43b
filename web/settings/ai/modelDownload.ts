// The speech model's download. It belongs to the page, not to the view that
// started it: it goes on when the view is left, a later view shows its
// progress, and no second download of the same file can start meanwhile.
import { downloadModel, rejectionText, type DownloadEvent, type ModelInfo } from "@shared/backend";
import { createStore } from "../shared/store";

export interface DownloadState {
  downloading: boolean;
  /** The last progress value, kept after the download ends. */
  percent: number;
  /** The last failure's text, kept until the next download starts. */
  error: string | undefined;
}

export const downloadStore = createStore<DownloadState>({ downloading: false, percent: 0, error: undefined });

function onProgress(message: DownloadEvent): void {
  if (message?.event === "Progress" && typeof message.data?.percent === "number") {
    downloadStore.set({ percent: message.data.percent });
  } else if (message?.event === "Error") {
    downloadStore.set({ error: String(message.data?.message) });
  }
}

/** Downloads the model; true once its file is complete. False at once while a download runs. */
export async function downloadSpeechModel(model: ModelInfo): Promise<boolean> {
  if (downloadStore.get().downloading) return false;
  downloadStore.set({ downloading: true, error: undefined, percent: 0 });
  let done = false;
  try {
    await downloadModel(model.id, onProgress);
    done = true;
  } catch (error) {
    downloadStore.set({ error: rejectionText(error) });
  }
  downloadStore.set({ downloading: false });
  return done;
}
